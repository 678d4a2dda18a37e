/*
 * Wraps the writer of an 8-bit linear encoding so that, when the wrapped writer reports no SNR,
 * one is measured from its own output. Each write queues the numbers the samples should be stored
 * as: gain times full scale, with NaN as 0. Each byte the inner writer appends is then matched, in
 * order, with the oldest queued number. That adds its square to the signal power and the square of
 * the difference to the noise power. measuring_encoding hands out copies of the table's encodings
 * whose writer factory builds this wrapper.
 */
#include "bankkit/program/measured_encoding.h"

#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace bankkit {

namespace {

class MeasuringWriter final : public SampleWriter {
 public:
  MeasuringWriter(const SampleEncoding& inner, std::unique_ptr<SampleWriter> writer)
      : inner_(inner), writer_(std::move(writer)) {}

  void write(std::span<const float> samples, double gain, std::vector<uint8_t>& bytes) override {
    const size_t before = bytes.size();
    writer_->write(samples, gain, bytes);
    const double scale = gain * inner_.full_scale;
    for (const float s : samples) sound_.push_back(std::isnan(s) ? 0.0 : s * scale);
    compare(std::span<const uint8_t>(bytes).subspan(before));
  }

  void finish(std::vector<uint8_t>& bytes) override {
    const size_t before = bytes.size();
    writer_->finish(bytes);
    compare(std::span<const uint8_t>(bytes).subspan(before));
  }

  bool dithered() const override { return writer_->dithered(); }
  std::optional<double> level_gain_db() const override { return writer_->level_gain_db(); }
  int64_t audible_bytes() const override { return writer_->audible_bytes(); }

  std::optional<double> snr_db() const override {
    if (const std::optional<double> own = writer_->snr_db()) return own;
    if (signal_ <= 0) return std::nullopt;
    if (noise_ <= 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(signal_ / noise_);
  }

 private:
  // Each byte is one stored sample: the next sound sample is what it was
  // made from.
  void compare(std::span<const uint8_t> bytes) {
    for (const uint8_t b : bytes) {
      // Bytes past the queued numbers are not counted, and numbers still queued wait for bytes
      // from later calls.
      if (sound_.empty()) return;
      const double wanted = sound_.front();
      sound_.pop_front();
      // Undoing sign_flip and reading the byte as signed gives the stored number; a wanted 64.0
      // stored as 65 adds 4096 to signal_ and 1 to noise_.
      const double error = static_cast<int8_t>(b ^ inner_.sign_flip) - wanted;
      signal_ += wanted * wanted;
      noise_ += error * error;
    }
  }

  const SampleEncoding& inner_;
  std::unique_ptr<SampleWriter> writer_;
  std::deque<double> sound_;  // made, not yet stored
  double signal_ = 0;
  double noise_ = 0;
};

// The writers are plain functions: one for each encoding of the table, by
// its place in it.
constexpr size_t kMostEncodings = 8;
using MakeWriter = std::unique_ptr<SampleWriter> (*)(const WriterSettings&);

// One instantiation per table index, because a plain function pointer cannot carry the index.
template <size_t I>
std::unique_ptr<SampleWriter> measuring_writer(const WriterSettings& settings) {
  const SampleEncoding& inner = *sample_encodings()[I];
  return std::make_unique<MeasuringWriter>(inner, inner.writer(settings));
}

template <size_t... I>
constexpr std::array<MakeWriter, sizeof...(I)> measuring_writers(std::index_sequence<I...>) {
  return {&measuring_writer<I>...};
}

}  // namespace

const SampleEncoding& measuring_encoding(const SampleEncoding& inner) {
  // Built once, on the first call, so references to its elements stay valid for the rest of the
  // run.
  static const std::vector<SampleEncoding> measuring = [] {
    constexpr auto writers = measuring_writers(std::make_index_sequence<kMostEncodings>{});
    std::vector<SampleEncoding> all;
    for (size_t i = 0; i < sample_encodings().size() && i < kMostEncodings; ++i) {
      SampleEncoding e = *sample_encodings()[i];
      e.writer = writers[i];
      all.push_back(e);
    }
    return all;
  }();
  // Only linear8 encodings are wrapped; one past the eighth, or not found by address in the table,
  // comes back unchanged.
  if (!inner.linear8) return inner;
  for (size_t i = 0; i < measuring.size(); ++i) {
    if (sample_encodings()[i] == &inner) return measuring[i];
  }
  return inner;
}

}  // namespace bankkit
