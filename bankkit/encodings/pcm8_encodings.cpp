// The 8-bit encodings: one sample a byte, unsigned with 128 as silence (PZI
// banks, .ppi files, the body of an 8-bit WAVE file) or two's complement
// (P86 banks, .pc8 files). Sound is rounded to them, with triangular dither
// unless it is turned off.
#include <algorithm>
#include <cmath>

#include "bankkit/encodings/sample_encoding.h"

namespace bankkit {

namespace {

// Uniform values from a seed, the same on every machine (splitmix64).
class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}
  double uniform() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }

 private:
  uint64_t state_;
};

// A stored byte is a two's complement sample once `kFlip` is XORed into it.
template <uint8_t kFlip>
class Pcm8Decoder final : public SampleDecoder {
 public:
  void decode(std::span<const uint8_t> bytes, int32_t* out) override {
    for (const uint8_t b : bytes) *out++ = static_cast<int8_t>(static_cast<uint8_t>(b ^ kFlip));
  }
};

class Pcm8Writer final : public SampleWriter {
 public:
  Pcm8Writer(uint8_t flip, const WriterSettings& settings)
      : flip_(flip), dither_(settings.dither == Dither::Triangular), random_(settings.seed) {}

  void write(std::span<const float> samples, double gain, std::vector<uint8_t>& bytes) override {
    const size_t at = bytes.size();
    bytes.resize(at + samples.size());
    uint8_t* out = bytes.data() + at;
    // Kept in locals: the bytes written could alias the members.
    const uint8_t flip = flip_;
    SeededRandom random = random_;
    if (dither_) {
      for (const float s : samples) {
        const double v = s * gain;
        *out++ = rounded(v * 128.0 + (random.uniform() - random.uniform()), flip);
      }
    } else {
      for (const float s : samples) *out++ = rounded(s * gain * 128.0, flip);
    }
    random_ = random;
    // The last sample that rounds to a step other than 0 before dither: a
    // block's silent end is read backwards, so a loud block costs one look.
    for (size_t i = samples.size(); i > 0; --i) {
      if (std::fabs(samples[i - 1] * gain * 128.0) >= 0.5) {
        audible_ = written_ + static_cast<int64_t>(i);
        break;
      }
    }
    written_ += static_cast<int64_t>(samples.size());
  }
  void finish(std::vector<uint8_t>&) override {}
  bool dithered() const override { return dither_; }
  int64_t audible_bytes() const override { return audible_; }

  // `x` (full scale 128) rounded to the nearest step, clipped to 8 bits and
  // stored.
  static uint8_t rounded(double x, uint8_t flip) {
    const double q = std::clamp(std::floor(x + 0.5), -128.0, 127.0);
    return static_cast<uint8_t>(static_cast<uint8_t>(static_cast<int8_t>(q)) ^ flip);
  }
  std::optional<double> snr_db() const override { return std::nullopt; }

 private:
  uint8_t flip_;
  bool dither_;
  SeededRandom random_;
  int64_t written_ = 0;
  int64_t audible_ = 0;
};

int64_t one_byte_a_sample(int64_t samples) { return samples; }

template <uint8_t kFlip>
std::unique_ptr<SampleDecoder> pcm8_decoder(const DecodeContext&) {
  return std::make_unique<Pcm8Decoder<kFlip>>();
}

template <uint8_t kFlip>
std::unique_ptr<SampleWriter> pcm8_writer(const WriterSettings& settings) {
  return std::make_unique<Pcm8Writer>(kFlip, settings);
}

}  // namespace

const SampleEncoding& unsigned8_encoding() {
  static constexpr SampleEncoding encoding{
      .source_text = "8-bit unsigned samples",
      .samples_text = "8-bit samples",
      .depth = "8-bit",
      .listen_depth = "8-bit",
      .extremes = "0 or 255",
      .raw_extension = ".ppi",
      .full_scale = 128,
      .wave_bits = 8,
      .samples_per_byte = 1,
      .wave_is_stored = true,
      .linear8 = true,
      .sign_flip = 0x80,
      .takes_dither = true,
      .takes_search = false,
      .surveys = false,
      .bytes_for_samples = one_byte_a_sample,
      .decoder = pcm8_decoder<0x80>,
      .writer = pcm8_writer<0x80>,
  };
  return encoding;
}

const SampleEncoding& signed8_encoding() {
  static constexpr SampleEncoding encoding{
      .source_text = "8-bit signed samples",
      .samples_text = "8-bit samples",
      .depth = "8-bit",
      .listen_depth = "8-bit",
      .extremes = "\u2212128 or 127",
      .raw_extension = ".pc8",
      .full_scale = 128,
      .wave_bits = 8,
      .samples_per_byte = 1,
      .wave_is_stored = false,
      .linear8 = true,
      .sign_flip = 0x00,
      .takes_dither = true,
      .takes_search = false,
      .surveys = false,
      .bytes_for_samples = one_byte_a_sample,
      .decoder = pcm8_decoder<0x00>,
      .writer = pcm8_writer<0x00>,
  };
  return encoding;
}

}  // namespace bankkit
