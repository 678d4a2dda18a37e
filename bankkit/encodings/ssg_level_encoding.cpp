// The SSG's 4-bit levels (PPS banks, .ssg files): two samples a byte, the
// first in the high nibble, each a step of the chip's fixed-volume scale.
// A tone decodes to the amplitudes its levels play at, with the entry's
// volume taken off, less their mean (the coupling after the chip takes the
// constant part away), as 16-bit samples. Sound is fitted onto the levels
// with a gain and an offset by the format library's level encoder, which
// needs the whole tone: the writer keeps its samples until the last.
#include <algorithm>
#include <array>
#include <cmath>

#include "bankkit/encodings/sample_encoding.h"
#include "formats/pps.h"
#include "formats/pps_codec.h"

namespace bankkit {

namespace {

constexpr double kScale = 32767.0;

class SsgLevelDecoder final : public SampleDecoder {
 public:
  explicit SsgLevelDecoder(const DecodeContext& context) {
    for (int nibble = 0; nibble < formats::kPpsLevels; ++nibble) {
      amplitude_[static_cast<size_t>(nibble)] =
          formats::pps_amplitude(formats::pps_played_level(nibble, context.attenuation));
    }
  }

  void survey(std::span<const uint8_t> bytes) override {
    for (const uint8_t b : bytes) sum_ += amplitude(b >> 4u) + amplitude(b & 15u);
    count_ += 2 * static_cast<int64_t>(bytes.size());
  }
  void surveyed() override { mean_ = count_ > 0 ? sum_ / static_cast<double>(count_) : 0.0; }

  void decode(std::span<const uint8_t> bytes, int32_t* out) override {
    for (const uint8_t b : bytes) {
      *out++ = sample(b >> 4u);
      *out++ = sample(b & 15u);
    }
  }

 private:
  double amplitude(unsigned nibble) const { return amplitude_[nibble]; }
  int32_t sample(unsigned nibble) const {
    return static_cast<int32_t>(std::lround((amplitude(nibble) - mean_) * kScale));
  }

  std::array<double, formats::kPpsLevels> amplitude_{};
  double sum_ = 0.0;
  int64_t count_ = 0;
  double mean_ = 0.0;
};

class SsgLevelWriter final : public SampleWriter {
 public:
  explicit SsgLevelWriter(const WriterSettings& settings) : fixed_gain_(settings.level_gain) {}

  void write(std::span<const float> samples, double gain, std::vector<uint8_t>&) override {
    for (const float s : samples) sound_.push_back(static_cast<float>(s * gain));
  }
  void finish(std::vector<uint8_t>& bytes) override {
    if (sound_.empty()) return;
    const formats::PpsEncoded made = formats::encode_pps(sound_, fixed_gain_);
    const std::vector<uint8_t> packed = formats::pack_pps_levels(made.levels, made.rest);
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    snr_db_ = made.snr_db;
    gain_ = made.gain;
    // Silence is the level the offset took, not level 0.
    int64_t last = static_cast<int64_t>(made.levels.size());
    while (last > 0 && made.levels[static_cast<size_t>(last - 1)] == made.rest) --last;
    audible_ = (last + 1) / 2;
    sound_.clear();
    sound_.shrink_to_fit();
  }
  bool dithered() const override { return false; }
  std::optional<double> snr_db() const override { return snr_db_; }
  int64_t audible_bytes() const override { return audible_; }
  std::optional<double> level_gain_db() const override {
    // A gain below 0 plays the sound upside down, which the ear does not tell.
    if (!gain_ || *gain_ == 0.0) return std::nullopt;
    return 20.0 * std::log10(std::fabs(*gain_));
  }

 private:
  std::optional<double> fixed_gain_;
  std::vector<float> sound_;
  std::optional<double> snr_db_;
  std::optional<double> gain_;
  int64_t audible_ = 0;
};

int64_t bytes_for(int64_t samples) { return (samples + 1) / 2; }

std::unique_ptr<SampleDecoder> ssg_level_decoder(const DecodeContext& context) {
  return std::make_unique<SsgLevelDecoder>(context);
}

std::unique_ptr<SampleWriter> ssg_level_writer(const WriterSettings& settings) {
  return std::make_unique<SsgLevelWriter>(settings);
}

}  // namespace

const SampleEncoding& ssg_level_encoding() {
  static constexpr SampleEncoding encoding{
      .source_text = "4-bit SSG levels",
      .samples_text = "SSG levels decoded to 16-bit samples",
      .depth = "decoded to 16-bit",
      .listen_depth = "16-bit decoded",
      .extremes = "level 0 or 15",
      .raw_extension = ".ssg",
      .full_scale = 32768,
      .wave_bits = 16,
      .samples_per_byte = 2,
      .wave_is_stored = false,
      .linear8 = false,
      .sign_flip = 0x00,
      .takes_dither = false,
      .takes_search = false,
      .surveys = true,
      .bytes_for_samples = bytes_for,
      .decoder = ssg_level_decoder,
      .writer = ssg_level_writer,
  };
  return encoding;
}

}  // namespace bankkit
