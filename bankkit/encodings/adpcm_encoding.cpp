// The banks' 4-bit ADPCM (PPC banks, .adp files): two samples a byte, the
// first in the high nibble, decoded to 16 bits. Sound is rounded to 16 bits
// and encoded by the format library's search encoder, whose own decode is
// measured against what it was given.
#include <algorithm>
#include <cmath>

#include "bankkit/encodings/sample_encoding.h"

namespace bankkit {

namespace {

class AdpcmDecoder final : public SampleDecoder {
 public:
  void decode(std::span<const uint8_t> bytes, int32_t* out) override {
    for (const uint8_t b : bytes) {
      *out++ = formats::adpcm_decode_code(state_, b >> 4u);
      *out++ = formats::adpcm_decode_code(state_, b & 15u);
    }
  }

 private:
  formats::AdpcmState state_;
};

// Encodes as the samples come; each byte the encoder settles is decoded at
// once and measured against the samples it stands for, which wait only
// until then.
class AdpcmWriter final : public SampleWriter {
 public:
  explicit AdpcmWriter(const WriterSettings& settings) : encoder_(settings.search) {}

  void write(std::span<const float> samples, double gain, std::vector<uint8_t>& bytes) override {
    pcm_.clear();
    for (const float s : samples) {
      const double v = s * gain;
      const double q = std::clamp(std::round(v * 32768.0), -32768.0, 32767.0);
      pcm_.push_back(static_cast<int16_t>(q));
    }
    waiting_.insert(waiting_.end(), pcm_.begin(), pcm_.end());
    const size_t at = bytes.size();
    encoder_.push(pcm_, bytes);
    measure(std::span<const uint8_t>(bytes).subspan(at));
  }
  void finish(std::vector<uint8_t>& bytes) override {
    const size_t at = bytes.size();
    encoder_.finish(bytes);
    measure(std::span<const uint8_t>(bytes).subspan(at));
  }
  bool dithered() const override { return false; }
  std::optional<double> snr_db() const override { return meter_.db(); }
  int64_t audible_bytes() const override {
    // Whole blocks, up to the one that holds the last sample beyond the least step.
    constexpr auto kBlockBytes = static_cast<int64_t>(formats::kAdpcmBlockBytes);
    constexpr auto kBlockSamples = static_cast<int64_t>(formats::kAdpcmBlockSamples);
    return (audible_samples_ + kBlockSamples - 1) / kBlockSamples * kBlockBytes;
  }

 private:
  void measure(std::span<const uint8_t> settled) {
    size_t used = 0;
    for (const uint8_t byte : settled) {
      for (const unsigned code : {unsigned{byte} >> 4, unsigned{byte} & 15u}) {
        const int16_t decoded = formats::adpcm_decode_code(decoder_, code);
        ++decoded_;
        if (decoded > kLeastStep || decoded < -kLeastStep) audible_samples_ = decoded_;
        // Codes past the samples made stand for the padding: not measured.
        if (used < waiting_.size()) meter_.take(waiting_[used++], decoded);
      }
    }
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<ptrdiff_t>(used));
  }

  // The decoder's least step: samples within it of 0 are silence.
  static constexpr int kLeastStep = 15;

  formats::AdpcmEncoder encoder_;
  int64_t decoded_ = 0;
  int64_t audible_samples_ = 0;
  formats::SnrMeter meter_;
  formats::AdpcmState decoder_;
  std::vector<int16_t> pcm_;
  std::vector<int16_t> waiting_;  // made, not yet measured
};

int64_t whole_blocks(int64_t samples) {
  return static_cast<int64_t>(formats::adpcm_encoded_size(static_cast<size_t>(samples)));
}

std::unique_ptr<SampleDecoder> adpcm_decoder(const DecodeContext&) {
  return std::make_unique<AdpcmDecoder>();
}

std::unique_ptr<SampleWriter> adpcm_writer(const WriterSettings& settings) {
  return std::make_unique<AdpcmWriter>(settings);
}

}  // namespace

const SampleEncoding& adpcm_encoding() {
  static constexpr SampleEncoding encoding{
      .source_text = "ADPCM samples",
      .samples_text = "ADPCM decoded to 16-bit samples",
      .depth = "decoded to 16-bit",
      .listen_depth = "16-bit decoded",
      .extremes = "\u221232768 or 32767",
      .raw_extension = ".adp",
      .full_scale = 32768,
      .wave_bits = 16,
      .samples_per_byte = 2,
      .wave_is_stored = false,
      .linear8 = false,
      .sign_flip = 0x00,
      .takes_dither = false,
      .takes_search = true,
      .surveys = false,
      .bytes_for_samples = whole_blocks,
      .decoder = adpcm_decoder,
      .writer = adpcm_writer,
  };
  return encoding;
}

}  // namespace bankkit
