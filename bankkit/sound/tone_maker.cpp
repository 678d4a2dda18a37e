#include "bankkit/sound/tone_maker.h"
#include "bankkit/basics/words.h"

#include <fmt/format.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "bankkit/sound/audio_input.h"
#include "formats/ppc.h"

namespace bankkit {

namespace {

// Frames read, and samples resampled, at a time.
constexpr size_t kBlockFrames = 16384;
// Stored bytes read at a time.
constexpr int64_t kStoredBlock = 16384;

using FloatSink = std::function<bool(std::span<const float> samples)>;

const char* stored_format(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Unsigned8:
      return "8-bit unsigned samples";
    case SampleEncoding::Signed8:
      return "8-bit signed samples";
    case SampleEncoding::Adpcm:
      break;
  }
  return "ADPCM samples";
}

bool is_8bit(SampleEncoding encoding) { return encoding != SampleEncoding::Adpcm; }

// The most bytes a tone made for `target` may hold; 0: no limit.
int64_t byte_limit(const ToneTarget& target) {
  if (target.max_bytes > 0) return target.max_bytes;
  return target.encoding == SampleEncoding::Adpcm ? formats::kPpcMaxBankSize : 0;
}

std::string too_long(int64_t bytes, int64_t limit) {
  return fmt::format("the tone would hold {} bytes, {} more than the {} it may hold", bytes,
                     bytes - limit, limit);
}

double dbfs(double peak) {
  return peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

// A source's sound as mono samples at full scale 1.0, a block at a time.
class MonoBlocks {
 public:
  bool open(const ToneSource& source, std::string* error) {
    source_ = &source;
    if (source.audio_file) {
      if (!sound_.open(*source.bytes, error)) return false;
      interleaved_.resize(kBlockFrames * static_cast<size_t>(sound_.channels()));
      return true;
    }
    decoder_.emplace(source.encoding);
    scale_ = 1.0f / static_cast<float>(sample_facts(source.encoding).full_scale);
    return true;
  }

  // The next block into `block` (empty at the end); false with a message
  // when the source fails.
  bool next(std::vector<float>& block, std::string* error) {
    block.clear();
    if (source_->audio_file) {
      const int64_t got = sound_.read(interleaved_, error);
      if (got < 0) return false;
      const size_t values = static_cast<size_t>(got) * static_cast<size_t>(sound_.channels());
      mix_to_mono(std::span<const float>(interleaved_.data(), values), sound_.channels(), block);
      return true;
    }
    const int64_t n = std::min(kStoredBlock, source_->length - done_);
    if (n <= 0) return true;
    bytes_.resize(static_cast<size_t>(n));
    if (!source_->bytes->read_exact(source_->offset + done_, bytes_.data(), n)) {
      *error = "cannot read it: input/output error";
      return false;
    }
    done_ += n;
    decoder_->decode(bytes_, samples_);
    block.resize(samples_.size());
    for (size_t i = 0; i < samples_.size(); ++i) {
      block[i] = static_cast<float>(samples_[i]) * scale_;
    }
    return true;
  }

 private:
  const ToneSource* source_ = nullptr;
  SoundReader sound_;
  std::vector<float> interleaved_;
  std::optional<ToneDecoder> decoder_;
  std::vector<uint8_t> bytes_;
  std::vector<int32_t> samples_;
  int64_t done_ = 0;
  float scale_ = 1.0f;
};

// libsoxr's streaming resampler from one rate to another, its output held to
// exactly resampled_length() of its input: cut where it would run over,
// continued with its last sample where it falls short. Equal rates pass the
// samples through.
class Resampler {
 public:
  Resampler() = default;
  ~Resampler() {
    if (soxr_ != nullptr) soxr_delete(soxr_);
  }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  bool open(uint32_t from, uint32_t to, std::string* error) {
    from_ = from;
    to_ = to;
    if (from == to) return true;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failed = nullptr;
    soxr_ = soxr_create(static_cast<double>(from), static_cast<double>(to), 1, &failed, nullptr,
                        &quality, &runtime);
    if (soxr_ == nullptr || failed != nullptr) {
      *error = fmt::format("cannot resample from {} Hz to {} Hz: {}", from, to,
                           failed != nullptr ? failed : "no resampler");
      return false;
    }
    out_.resize(kBlockFrames);
    return true;
  }

  bool feed(std::span<const float> in, const FloatSink& sink, std::string* error) {
    taken_ += static_cast<int64_t>(in.size());
    if (soxr_ == nullptr) return emit(in, sink);
    size_t at = 0;
    while (at < in.size()) {
      size_t used = 0;
      size_t made = 0;
      const soxr_error_t failed = soxr_process(soxr_, in.data() + at, in.size() - at, &used,
                                               out_.data(), out_.size(), &made);
      if (failed != nullptr || (used == 0 && made == 0)) {
        *error = fmt::format("cannot resample from {} Hz to {} Hz: {}", from_, to_,
                             failed != nullptr ? failed : "the resampler stalled");
        return false;
      }
      at += used;
      if (!emit(std::span<const float>(out_.data(), made), sink)) return false;
    }
    return true;
  }

  // Drains the resampler after the last input.
  bool finish(const FloatSink& sink, std::string* error) {
    if (soxr_ != nullptr) {
      for (;;) {
        size_t made = 0;
        const soxr_error_t failed =
            soxr_process(soxr_, nullptr, 0, nullptr, out_.data(), out_.size(), &made);
        if (failed != nullptr) {
          *error = fmt::format("cannot resample from {} Hz to {} Hz: {}", from_, to_, failed);
          return false;
        }
        if (made == 0) break;
        if (!emit(std::span<const float>(out_.data(), made), sink)) return false;
      }
    }
    const int64_t length = target_length();
    if (given_ < length) {
      std::vector<float> hold(static_cast<size_t>(std::min<int64_t>(length - given_, 4096)), last_);
      while (given_ < length) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(length - given_, hold.size()));
        if (!emit(std::span<const float>(hold.data(), n), sink)) return false;
      }
    }
    return true;
  }

 private:
  int64_t target_length() const {
    return from_ == to_ ? taken_ : resampled_length(taken_, from_, to_);
  }

  bool emit(std::span<const float> samples, const FloatSink& sink) {
    const int64_t room = target_length() - given_;
    const size_t n = static_cast<size_t>(
        std::clamp<int64_t>(static_cast<int64_t>(samples.size()), 0, std::max<int64_t>(room, 0)));
    if (n == 0) return true;
    given_ += static_cast<int64_t>(n);
    last_ = samples[n - 1];
    return sink(samples.first(n));
  }

  soxr_t soxr_ = nullptr;
  uint32_t from_ = 0;
  uint32_t to_ = 0;
  std::vector<float> out_;
  int64_t taken_ = 0;
  int64_t given_ = 0;
  float last_ = 0.0f;
};

// The source's sound, mixed and resampled to `rate`, to `sink` in blocks.
// `frames` counts the source's frames read.
bool stream_sound(const ToneSource& source, const TonePlan& plan, uint32_t rate,
                  const FloatSink& sink, int64_t& frames, std::string* error) {
  MonoBlocks blocks;
  Resampler resampler;
  if (!blocks.open(source, error) || !resampler.open(plan.source_rate, rate, error)) return false;
  std::vector<float> block;
  frames = 0;
  for (;;) {
    if (!blocks.next(block, error)) return false;
    if (block.empty()) break;
    frames += static_cast<int64_t>(block.size());
    if (!resampler.feed(block, sink, error)) return false;
  }
  if (source.audio_file && frames == 0) {
    *error = plan.source_format + " file of no samples: no audio to make a tone of";
    return false;
  }
  return resampler.finish(sink, error);
}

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

// Counts what a made sound holds: its peak and the samples beyond full
// scale (a hair of rounding above it is still full scale).
struct Level {
  double peak = 0;
  int64_t clipped = 0;
  void take(double v) {
    const double a = std::fabs(v);
    peak = std::max(peak, a);
    clipped += a > 1.0 + 1e-9;
  }
};

bool pass_through(const ToneSource& source, const TonePlan& plan, const ToneByteSink& sink,
                  ToneFacts& facts, std::string* error) {
  ToneDecoder decoder(source.encoding);
  std::vector<uint8_t> bytes;
  std::vector<int32_t> samples;
  int32_t peak = 0;
  for (int64_t done = 0; done < plan.length;) {
    const int64_t n = std::min(kDecodeBlock, plan.length - done);
    bytes.resize(static_cast<size_t>(n));
    if (!source.bytes->read_exact(plan.offset + done, bytes.data(), n)) {
      *error = "cannot read it: input/output error";
      return false;
    }
    done += n;
    decoder.decode(bytes, samples);
    for (const int32_t s : samples) peak = std::max(peak, s < 0 ? -s : s);
    if (plan.resign) {
      for (uint8_t& b : bytes) b ^= 0x80u;
    }
    if (!sink(bytes)) {
      error->clear();
      return false;
    }
  }
  facts.peak_dbfs = dbfs(static_cast<double>(peak) / sample_facts(source.encoding).full_scale);
  return true;
}

}  // namespace

ToneSource ToneSource::audio(const formats::ByteSource& file) {
  ToneSource source;
  source.bytes = &file;
  source.audio_file = true;
  source.length = file.size();
  return source;
}

ToneSource ToneSource::stored(const formats::ByteSource& file, int64_t offset, int64_t length,
                              SampleEncoding encoding, uint32_t rate) {
  ToneSource source;
  source.bytes = &file;
  source.offset = offset;
  source.length = length;
  source.encoding = encoding;
  source.rate = rate;
  return source;
}

std::optional<SampleEncoding> raw_file_encoding(std::string_view file_name) {
  const size_t slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const size_t dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string extension = lower_ascii(file_name.substr(dot));
  if (extension == ".pc8") return SampleEncoding::Signed8;
  if (extension == ".ppi") return SampleEncoding::Unsigned8;
  if (extension == ".adp") return SampleEncoding::Adpcm;
  return std::nullopt;
}

bool plan_tone(const ToneSource& source, const ToneTarget& target, TonePlan& plan,
               std::string* error) {
  plan = TonePlan();
  if (target.gain_db && target.normalize_dbfs) {
    *error = "a gain and a normalisation cannot both be given";
    return false;
  }
  if (target.rate == 0) {
    *error = "cannot make a tone at 0 Hz";
    return false;
  }
  if (source.bytes == nullptr) {
    *error = "no source";
    return false;
  }
  if (source.audio_file) {
    SoundReader sound;
    if (!sound.open(*source.bytes, error)) return false;
    plan.source_format = sound.format();
    plan.channels = sound.channels();
    if (sound.rate() > std::numeric_limits<uint32_t>::max()) {
      *error = fmt::format("{} file at {} Hz: beyond any rate a tone is made from",
                           plan.source_format, sound.rate());
      return false;
    }
    plan.source_rate = static_cast<uint32_t>(sound.rate());
    plan.source_frames = sound.frames();
    if (plan.source_frames == 0) {
      *error = plan.source_format + " file of no samples: no audio to make a tone of";
      return false;
    }
  } else {
    if (source.rate == 0) {
      *error = "cannot take samples at 0 Hz";
      return false;
    }
    if (source.offset < 0 || source.length < 0 || source.offset > source.bytes->size() ||
        source.length > source.bytes->size() - source.offset) {
      *error = "the samples lie outside the file";
      return false;
    }
    plan.source_format = stored_format(source.encoding);
    plan.source_rate = source.rate;
    plan.source_frames = samples_in_bytes(source.encoding, source.length);
  }

  const bool level_kept = !target.gain_db && !target.normalize_dbfs;
  plan.pass_through = !source.audio_file && level_kept && source.rate == target.rate &&
                      is_8bit(source.encoding) == is_8bit(target.encoding);
  if (plan.pass_through) {
    plan.offset = source.offset;
    plan.length = source.length;
    plan.resign = source.encoding != target.encoding;
    plan.samples = plan.source_frames;
    plan.bytes = source.length;
  } else if (plan.source_frames < 0) {
    plan.samples = -1;
    plan.bytes = -1;
  } else {
    plan.samples = plan.source_rate == target.rate
                       ? plan.source_frames
                       : resampled_length(plan.source_frames, plan.source_rate, target.rate);
    plan.bytes =
        is_8bit(target.encoding)
            ? plan.samples
            : static_cast<int64_t>(formats::adpcm_encoded_size(static_cast<size_t>(plan.samples)));
  }
  const int64_t limit = byte_limit(target);
  if (limit > 0 && plan.bytes > limit) {
    *error = too_long(plan.bytes, limit);
    return false;
  }
  return true;
}

bool make_tone(const ToneSource& source, const ToneTarget& target, const TonePlan& plan,
               const ToneByteSink& sink, ToneFacts& facts, std::string* error) {
  facts = ToneFacts();
  facts.channels = plan.channels;
  facts.from_rate = plan.source_rate;
  facts.to_rate = target.rate;
  if (plan.pass_through) {
    facts.passed_through = true;
    facts.resigned = plan.resign;
    facts.samples = plan.samples;
    facts.source_frames = plan.source_frames;
    facts.bytes = plan.length;
    facts.seconds = static_cast<double>(facts.samples) / target.rate;
    return pass_through(source, plan, sink, facts, error);
  }
  facts.resampled = plan.source_rate != target.rate;

  double gain_db = target.gain_db.value_or(0.0);
  if (target.normalize_dbfs) {
    // The peak of the sound as it will be made, then the gain that brings
    // it to the level asked for.
    Level level;
    const FloatSink measure = [&level](std::span<const float> samples) {
      for (const float v : samples) level.take(v);
      return true;
    };
    if (!stream_sound(source, plan, target.rate, measure, facts.source_frames, error)) return false;
    gain_db = level.peak > 0 ? *target.normalize_dbfs - dbfs(level.peak) : 0.0;
  }
  if (target.gain_db || target.normalize_dbfs) facts.gain_db = gain_db;
  const double gain = std::pow(10.0, gain_db / 20.0);

  const int64_t limit = byte_limit(target);
  Level level;
  int64_t made = 0;
  if (is_8bit(target.encoding)) {
    const bool dither = target.dither == Dither::Triangular;
    facts.dithered = dither;
    SeededRandom random(target.seed);
    const uint8_t flip = target.encoding == SampleEncoding::Unsigned8 ? 0x80u : 0x00u;
    std::vector<uint8_t> bytes;
    bool sink_refused = false;
    const FloatSink store = [&](std::span<const float> samples) {
      made += static_cast<int64_t>(samples.size());
      if (limit > 0 && made > limit) {
        *error = fmt::format("the tone would hold more than the {} bytes it may hold", limit);
        return false;
      }
      bytes.resize(samples.size());
      for (size_t i = 0; i < samples.size(); ++i) {
        const double v = samples[i] * gain;
        level.take(v);
        double x = v * 128.0;
        if (dither) x += random.uniform() - random.uniform();
        const double q = std::clamp(std::floor(x + 0.5), -128.0, 127.0);
        bytes[i] = static_cast<uint8_t>(static_cast<int8_t>(q)) ^ flip;
      }
      if (!sink(bytes)) {
        sink_refused = true;
        return false;
      }
      return true;
    };
    if (!stream_sound(source, plan, target.rate, store, facts.source_frames, error)) {
      if (sink_refused) error->clear();
      return false;
    }
    facts.bytes = made;
  } else {
    // Encoded as the samples come; each byte the encoder settles is decoded
    // at once and measured against the samples it stands for, which wait
    // only until then.
    formats::AdpcmEncoder encoder(target.search);
    formats::SnrMeter meter;
    formats::AdpcmState decoder;
    std::vector<int16_t> pcm;
    std::vector<int16_t> waiting;  // made, not yet measured
    std::vector<uint8_t> bytes;
    bool sink_refused = false;
    const auto hand_over = [&]() {
      size_t used = 0;
      for (const uint8_t byte : bytes) {
        for (const unsigned code : {unsigned{byte} >> 4, unsigned{byte} & 15u}) {
          const int16_t decoded = formats::adpcm_decode_code(decoder, code);
          // Codes past the samples made stand for the padding: not measured.
          if (used < waiting.size()) meter.take(waiting[used++], decoded);
        }
      }
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<ptrdiff_t>(used));
      if (!bytes.empty() && !sink(bytes)) {
        sink_refused = true;
        return false;
      }
      bytes.clear();
      return true;
    };
    const FloatSink encode = [&](std::span<const float> samples) {
      const int64_t n = made + static_cast<int64_t>(samples.size());
      if (limit > 0 &&
          static_cast<int64_t>(formats::adpcm_encoded_size(static_cast<size_t>(n))) > limit) {
        *error = fmt::format("the tone would hold more than the {} bytes it may hold", limit);
        return false;
      }
      made = n;
      pcm.clear();
      for (const float s : samples) {
        const double v = s * gain;
        level.take(v);
        const double q = std::clamp(std::round(v * 32768.0), -32768.0, 32767.0);
        pcm.push_back(static_cast<int16_t>(q));
      }
      waiting.insert(waiting.end(), pcm.begin(), pcm.end());
      encoder.push(pcm, bytes);
      return hand_over();
    };
    if (!stream_sound(source, plan, target.rate, encode, facts.source_frames, error)) {
      if (sink_refused) error->clear();
      return false;
    }
    encoder.finish(bytes);
    facts.bytes = static_cast<int64_t>(formats::adpcm_encoded_size(static_cast<size_t>(made)));
    if (!hand_over()) {
      error->clear();
      return false;
    }
    facts.snr_db = meter.db();
  }
  facts.samples = made;
  facts.seconds = static_cast<double>(made) / target.rate;
  facts.peak_dbfs = dbfs(level.peak);
  facts.clipped = level.clipped;
  return true;
}

bool read_source_loop(const formats::ByteSource& file, std::optional<ToneLoop>& loop,
                      std::string* error) {
  loop.reset();
  SoundReader sound;
  if (!sound.open(file, error)) return false;
  if (const std::optional<SoundReader::Loop> found = sound.first_loop()) {
    loop = ToneLoop{found->start, found->end};
  }
  return true;
}

ToneLoop scale_loop(int64_t start, int64_t end, int64_t from_rate, int64_t to_rate,
                    int64_t length) {
  if (from_rate <= 0 || to_rate <= 0) from_rate = to_rate = 1;
  // round(n * to / from) for n >= 0, halves up, in exact arithmetic.
  const auto scaled = [from_rate, to_rate](int64_t n) {
    const __int128 exact = static_cast<__int128>(n) * to_rate;
    const __int128 twice = 2 * static_cast<__int128>(from_rate);
    const __int128 rounded =
        exact >= 0 ? (2 * exact + from_rate) / twice : -((-2 * exact + from_rate) / twice);
    return static_cast<int64_t>(rounded);
  };
  ToneLoop loop{scaled(start), scaled(end + 1) - 1};
  loop.start = std::min(loop.start, length - 1);
  loop.end = std::min(loop.end, length - 1);
  return loop;
}

}  // namespace bankkit
