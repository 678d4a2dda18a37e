/*
 * Turns a ToneSource into a bank tone's bytes in two stages: planning (measure_tone, then cut_tone
 * and judge_tone, joined by plan_tone) fills a TonePlan from the source's announced facts and,
 * where a cut is asked, from reads of its sound, and make_tone then follows that plan. A
 * pass-through plan copies the stored bytes, top bit flipped where asked, decoding them only to
 * read their peak. Any other plan streams the sound block by block through MonoBlocks (read and
 * mixed), kept_part (cut and faded), Resampler (held to the planned length) and the target's
 * SampleWriter, with Level counting peak and clipping. Normalising reads and resamples the whole
 * sound once to measure it before the pass that writes it.
 */
#include "bankkit/sound/tone_maker.h"

#include <fmt/format.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "bankkit/sound/audio_input.h"

namespace bankkit {

namespace {

// Frames read, and samples resampled, at a time.
constexpr size_t kBlockFrames = 16384;
// Stored bytes read at a time.
constexpr int64_t kStoredBlock = 16384;

// Receives sound a block at a time; a failure stops it.
using FloatSink = std::function<Status(std::span<const float> samples)>;

// The name field is left empty, as the header's "source unnamed" says.
Failure read_failure() { return Failure{"", "cannot read it: input/output error"}; }

Failure no_audio(const TonePlan& plan) {
  return Failure{"", plan.source_format + " file of no samples: no audio to make a tone of"};
}

// Example: 70000 bytes against a limit of 65536 reads "70000 bytes, 4464 more than the 65536".
std::string too_long(int64_t bytes, int64_t limit) {
  return fmt::format("the tone would hold {} bytes, {} more than the {} it may hold", bytes,
                     bytes - limit, limit);
}

// A peak of 0.5 gives about -6.02 dBFS and 1.0 gives 0; a peak of zero gives minus infinity
// without calling log10.
double dbfs(double peak) {
  return peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

// A source's sound as mono samples at full scale 1.0, a block at a time.
class MonoBlocks {
 public:
  // Only the source's address is kept, so it must outlive this object. An audio file's buffer
  // holds a whole block across all channels (16384 stereo frames is 32768 floats); stored samples
  // get a decoder surveyed over their byte range, and scale_ maps each decoded integer to full
  // scale 1.0.
  Status open(const ToneSource& source) {
    source_ = &source;
    if (source.audio_file) {
      if (Status opened = sound_.open(*source.bytes); !opened) return opened;
      interleaved_.resize(kBlockFrames * static_cast<size_t>(sound_.channels()));
      return {};
    }
    decoder_.emplace(*source.encoding, source.context);
    scale_ = 1.0f / static_cast<float>(source.encoding->full_scale);
    if (!decoder_->survey(*source.bytes, source.offset, source.length)) return read_failure();
    return {};
  }

  // The next block into `block` (empty at the end).
  Status next(std::vector<float>& block) {
    // Cleared first, so an empty block after either path means the sound has ended.
    block.clear();
    return source_->audio_file ? next_audio(block) : next_stored(block);
  }

 private:
  // At the end read gives 0 frames, so mixing appends nothing and the block stays empty.
  Status next_audio(std::vector<float>& block) {
    const Result<int64_t> got = sound_.read(interleaved_);
    if (!got) return got.failure();
    const size_t values = static_cast<size_t>(*got) * static_cast<size_t>(sound_.channels());
    mix_to_mono(std::span<const float>(interleaved_.data(), values), sound_.channels(), block);
    return {};
  }

  Status next_stored(std::vector<float>& block) {
    // Once done_ reaches the range's length n is 0, and the empty block ends the stream.
    const int64_t n = std::min(kStoredBlock, source_->length - done_);
    if (n <= 0) return {};
    bytes_.resize(static_cast<size_t>(n));
    if (!source_->bytes->read_exact(source_->offset + done_, bytes_.data(), n)) {
      return read_failure();
    }
    done_ += n;
    decoder_->decode(bytes_, samples_);
    block.resize(samples_.size());
    for (size_t i = 0; i < samples_.size(); ++i) {
      // For example, with a full_scale of 128 a decoded -64 becomes -0.5.
      block[i] = static_cast<float>(samples_[i]) * scale_;
    }
    return {};
  }

  const ToneSource* source_ = nullptr;
  SoundReader sound_;
  std::vector<float> interleaved_;
  std::optional<ToneDecoder> decoder_;
  std::vector<uint8_t> bytes_;
  std::vector<int32_t> samples_;
  // Bytes of the stored range already read, counted from the source's offset.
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

  // Equal rates leave soxr_ null, which feed, drain and target_length take as pass-through.
  // Otherwise one mono float channel is resampled at very high quality on one thread, into an
  // output buffer of one block.
  Status open(uint32_t from, uint32_t to) {
    from_ = from;
    to_ = to;
    if (from == to) return {};
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failed = nullptr;
    soxr_ = soxr_create(static_cast<double>(from), static_cast<double>(to), 1, &failed, nullptr,
                        &quality, &runtime);
    if (soxr_ == nullptr || failed != nullptr) {
      return cannot_resample(failed != nullptr ? failed : "no resampler");
    }
    out_.resize(kBlockFrames);
    return {};
  }

  Status feed(std::span<const float> in, const FloatSink& sink) {
    // Counted before any output, so target_length already includes this input when emit clamps.
    taken_ += static_cast<int64_t>(in.size());
    if (soxr_ == nullptr) return emit(in, sink);
    size_t at = 0;
    // soxr_process may take only part of the input per call, so this loops until all is used,
    // handing each output slice on; a call that takes and makes nothing would loop forever, so it
    // fails as a stall.
    while (at < in.size()) {
      size_t used = 0;
      size_t made = 0;
      const soxr_error_t failed = soxr_process(soxr_, in.data() + at, in.size() - at, &used,
                                               out_.data(), out_.size(), &made);
      if (failed != nullptr || (used == 0 && made == 0)) {
        return cannot_resample(failed != nullptr ? failed : "the resampler stalled");
      }
      at += used;
      if (Status given = emit(std::span<const float>(out_.data(), made), sink); !given) {
        return given;
      }
    }
    return {};
  }

  // Drains the resampler after the last input, then holds the last sample
  // for as long as the output falls short.
  Status finish(const FloatSink& sink) {
    // Example: 1000 samples from 44100 to 22050 Hz target 500; if libsoxr gave 498, the last
    // sample is repeated twice. The hold buffer is at most 4096 samples, so a larger shortfall
    // reaches the sink in several calls.
    if (Status drained = drain(sink); !drained) return drained;
    const int64_t length = target_length();
    if (given_ < length) {
      std::vector<float> hold(static_cast<size_t>(std::min<int64_t>(length - given_, 4096)), last_);
      while (given_ < length) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(length - given_, hold.size()));
        if (Status given = emit(std::span<const float>(hold.data(), n), sink); !given) {
          return given;
        }
      }
    }
    return {};
  }

 private:
  Failure cannot_resample(const char* why) const {
    return Failure{"", fmt::format("cannot resample from {} Hz to {} Hz: {}", from_, to_, why)};
  }

  // A null input tells libsoxr the input has ended, so it hands out what it still holds; this
  // repeats until it makes nothing. Output past the target is dropped by emit.
  Status drain(const FloatSink& sink) {
    if (soxr_ == nullptr) return {};
    for (;;) {
      size_t made = 0;
      const soxr_error_t failed =
          soxr_process(soxr_, nullptr, 0, nullptr, out_.data(), out_.size(), &made);
      if (failed != nullptr) return cannot_resample(failed);
      if (made == 0) return {};
      if (Status given = emit(std::span<const float>(out_.data(), made), sink); !given) {
        return given;
      }
    }
  }

  int64_t target_length() const {
    return from_ == to_ ? taken_ : resampled_length(taken_, from_, to_);
  }

  Status emit(std::span<const float> samples, const FloatSink& sink) {
    // Each handout is cut to what the target still has room for, so the total never passes
    // target_length. Example: room 10 and 16 samples pass 10 and raise given_ by 10; last_ keeps
    // the final one for finish to repeat.
    const int64_t room = target_length() - given_;
    const size_t n = static_cast<size_t>(
        std::clamp<int64_t>(static_cast<int64_t>(samples.size()), 0, std::max<int64_t>(room, 0)));
    if (n == 0) return {};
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

// The part of a block of the source's frames, from frame `at`, that the
// plan keeps, faded where its end fades out; empty when none is kept.
std::span<const float> kept_part(const TonePlan& plan, int64_t at, std::vector<float>& block) {
  // A plan that keeps everything (keep_from 0, keep_frames -1) passes the whole block unfaded.
  if (!plan.cut()) return block;
  const int64_t size = static_cast<int64_t>(block.size());
  const int64_t end = plan.keep_frames < 0 ? at + size : plan.keep_from + plan.keep_frames;
  // Example: keep_from 100 and keep_frames 50 give end 150; the block at frame 0 keeps 100 to 150,
  // and the block at 16384 gets lo and hi 0, an empty part.
  const int64_t lo = std::clamp<int64_t>(plan.keep_from - at, 0, size);
  const int64_t hi = std::clamp<int64_t>(end - at, lo, size);
  // The fade's gain falls from 1 to 0 over its frames, reaching 0 after the last.
  const int64_t fade_from = end - plan.fade_frames;
  // With fade_frames 3 and end 150, frames 147, 148 and 149 are scaled by 3/4, 2/4 and 1/4;
  // starting no earlier than lo leaves frames outside the kept part untouched. The block is
  // changed in place.
  for (int64_t i = std::max(lo, fade_from - at); i < hi; ++i) {
    const double left = static_cast<double>(end - (at + i));
    block[static_cast<size_t>(i)] *= static_cast<float>(left / (plan.fade_frames + 1));
  }
  return std::span<const float>(block).subspan(static_cast<size_t>(lo),
                                               static_cast<size_t>(hi - lo));
}

// The source's sound, mixed, cut as the plan says and resampled to `rate`,
// to `sink` in blocks. `frames` counts the source's frames read.
Status stream_sound(const ToneSource& source, const TonePlan& plan, uint32_t rate,
                    const FloatSink& sink, int64_t& frames) {
  MonoBlocks blocks;
  Resampler resampler;
  if (Status opened = blocks.open(source); !opened) return opened;
  if (Status opened = resampler.open(plan.source_rate, rate); !opened) return opened;
  std::vector<float> block;
  frames = 0;
  for (;;) {
    if (Status read = blocks.next(block); !read) return read;
    if (block.empty()) break;
    // kept_part needs the block's first frame, so frames advances only after it; it counts every
    // frame read, kept or not.
    const std::span<const float> kept = kept_part(plan, frames, block);
    frames += static_cast<int64_t>(block.size());
    if (Status fed = resampler.feed(kept, sink); !fed) return fed;
  }
  // An audio file that yields no frames fails here even when its frame count was unknown at
  // planning.
  if (source.audio_file && frames == 0) return no_audio(plan);
  return resampler.finish(sink);
}

// Reads the source's mixed sound once at its own rate, a block at a time.
Status each_source_block(const ToneSource& source,
                         const std::function<void(std::span<const float>, int64_t)>& take) {
  // Neither cut nor resampled; `at` is each block's first frame.
  MonoBlocks blocks;
  if (Status opened = blocks.open(source); !opened) return opened;
  std::vector<float> block;
  int64_t at = 0;
  for (;;) {
    if (Status read = blocks.next(block); !read) return read;
    if (block.empty()) return {};
    take(block, at);
    at += static_cast<int64_t>(block.size());
  }
}

// Counts what a made sound holds: its peak and the samples beyond full
// scale (a hair of rounding above it is still full scale).
struct Level {
  double peak = 0;
  int64_t clipped = 0;
  void take(double v) {
    const double a = std::fabs(v);
    peak = std::max(peak, a);
    // Example: -1.2 counts as clipped, 1.0 does not.
    clipped += a > 1.0 + 1e-9;
  }
};

// The source's bytes to the sink as they are (their top bit flipped where
// the plan says), their peak read on the way.
Status pass_through(const ToneSource& source, const TonePlan& plan, const ToneByteSink& sink,
                    ToneFacts& facts) {
  ToneDecoder decoder(*source.encoding, source.context);
  // The plan's offset and length are the source's own, as plan_length set them.
  if (!decoder.survey(*source.bytes, plan.offset, plan.length)) return read_failure();
  std::vector<uint8_t> bytes;
  std::vector<int32_t> samples;
  int32_t peak = 0;
  for (int64_t done = 0; done < plan.length;) {
    const int64_t n = std::min(kDecodeBlock, plan.length - done);
    bytes.resize(static_cast<size_t>(n));
    if (!source.bytes->read_exact(plan.offset + done, bytes.data(), n)) return read_failure();
    done += n;
    // Decoded before the flip below, so the peak is read in the source's own encoding while the
    // sink gets the flipped bytes.
    decoder.decode(bytes, samples);
    for (const int32_t s : samples) peak = std::max(peak, s < 0 ? -s : s);
    if (plan.resign) {
      for (uint8_t& b : bytes) b ^= 0x80u;
    }
    if (Status taken = sink(bytes); !taken) return taken;
  }
  // Example: a peak of 127 against a full_scale of 128 is about -0.07 dBFS.
  facts.peak_dbfs = dbfs(static_cast<double>(peak) / source.encoding->full_scale);
  return {};
}

// The gain in dB that brings the sound made to the peak asked for (0 for
// silence): the sound is made once to measure it.
Result<double> normalising_gain(const ToneSource& source, const ToneTarget& target,
                                const TonePlan& plan, ToneFacts& facts) {
  // Measures the cut and resampled sound at the target rate with no gain. Example: peak 0.5 and a
  // target of -1 dBFS give about 5.02 dB. source_frames is set here and set again by write_sound.
  Level level;
  const FloatSink measure = [&level](std::span<const float> samples) {
    for (const float v : samples) level.take(v);
    return Status();
  };
  if (Status measured = stream_sound(source, plan, target.rate, measure, facts.source_frames);
      !measured) {
    return measured.failure();
  }
  return level.peak > 0 ? *target.normalize_dbfs - dbfs(level.peak) : 0.0;
}

// Makes the sound at `gain` into the target's encoding, handing its bytes
// to the sink, and tells what was made.
Status write_sound(const ToneSource& source, const ToneTarget& target, const TonePlan& plan,
                   double gain, const ToneByteSink& sink, ToneFacts& facts) {
  const SampleEncoding& encoding = *target.encoding;
  const std::unique_ptr<SampleWriter> writer =
      encoding.writer(WriterSettings{target.dither, target.search, target.seed, target.level_gain});
  Level level;
  int64_t made = 0;
  std::vector<uint8_t> bytes;
  const FloatSink store = [&](std::span<const float> samples) -> Status {
    // Checked per block before the block is written, since plan.bytes is -1 when an audio file's
    // length was unknown and judge_tone could not compare it.
    const int64_t n = made + static_cast<int64_t>(samples.size());
    if (target.max_bytes > 0 && encoding.bytes_for_samples(n) > target.max_bytes) {
      return Failure{"", fmt::format("the tone would hold more than the {} bytes it may hold",
                                     target.max_bytes)};
    }
    made = n;
    Level block_level = level;  // a local, kept in registers
    for (const float s : samples) block_level.take(s * gain);
    level = block_level;
    bytes.clear();
    // The writer may hold samples back, so bytes can stay empty and the sink is not called; finish
    // hands over the rest.
    writer->write(samples, gain, bytes);
    return bytes.empty() ? Status() : sink(bytes);
  };
  if (Status made_all = stream_sound(source, plan, target.rate, store, facts.source_frames);
      !made_all) {
    return made_all;
  }
  bytes.clear();
  writer->finish(bytes);
  if (!bytes.empty()) {
    if (Status taken = sink(bytes); !taken) return taken;
  }
  // Derived from the sample count through the encoding, not counted from the bytes handed over.
  facts.bytes = encoding.bytes_for_samples(made);
  facts.dithered = writer->dithered();
  facts.snr_db = writer->snr_db();
  facts.level_gain_db = writer->level_gain_db();
  facts.audible_bytes = writer->audible_bytes();
  facts.samples = made;
  facts.seconds = static_cast<double>(made) / target.rate;
  facts.peak_dbfs = dbfs(level.peak);
  facts.clipped = level.clipped;
  return {};
}

// What the target asks for that no source can give.
Status check_target(const ToneSource& source, const ToneTarget& target) {
  // Runs before measuring, so a source with no bytes fails here instead of being read.
  if (target.gain_db && target.normalize_dbfs) {
    return Failure{"", "a gain and a normalisation cannot both be given"};
  }
  if (target.rate == 0) return Failure{"", "cannot make a tone at 0 Hz"};
  if (source.bytes == nullptr) return Failure{"", "no source"};
  return {};
}

// An audio file's format, channels, rate and frames, as it announces them.
Status measure_audio(const ToneSource& source, TonePlan& plan) {
  SoundReader sound;
  if (Status opened = sound.open(*source.bytes); !opened) return opened;
  plan.source_format = sound.format();
  plan.channels = sound.channels();
  // libsndfile gives the rate as a 64-bit value; the plan keeps it in 32 bits.
  if (sound.rate() > std::numeric_limits<uint32_t>::max()) {
    return Failure{"", fmt::format("{} file at {} Hz: beyond any rate a tone is made from",
                                   plan.source_format, sound.rate())};
  }
  plan.source_rate = static_cast<uint32_t>(sound.rate());
  plan.source_frames = sound.frames();
  return {};
}

// Stored samples' format, rate and frames.
Status measure_stored(const ToneSource& source, TonePlan& plan) {
  if (source.rate == 0) return Failure{"", "cannot take samples at 0 Hz"};
  // Written as length > size - offset so offset + length is never formed; once offset is within
  // the file the subtraction cannot go below zero.
  if (source.offset < 0 || source.length < 0 || source.offset > source.bytes->size() ||
      source.length > source.bytes->size() - source.offset) {
    return Failure{"", "the samples lie outside the file"};
  }
  plan.source_format = source.encoding->source_text;
  plan.source_rate = source.rate;
  plan.source_frames = samples_in_bytes(*source.encoding, source.length);
  return {};
}

// Whether the tone passes through, and its samples and bytes.
void plan_length(const ToneSource& source, const ToneTarget& target, TonePlan& plan) {
  // Pass-through needs stored samples, no gain, normalisation or cut, equal rates, and a value
  // from stored_flip; a nonzero value means the bytes are re-signed.
  const bool level_kept = !target.gain_db && !target.normalize_dbfs && !target.cut.any();
  const std::optional<uint8_t> flip = source.audio_file || !level_kept || source.rate != target.rate
                                          ? std::nullopt
                                          : stored_flip(*source.encoding, *target.encoding);
  plan.pass_through = flip.has_value();
  if (plan.pass_through) {
    plan.offset = source.offset;
    plan.length = source.length;
    plan.resign = *flip != 0;
    plan.samples = plan.source_frames;
    plan.bytes = source.length;
  } else if (plan.source_frames < 0) {
    plan.samples = -1;
    plan.bytes = -1;
  } else {
    // Example: 44100 frames at 44100 Hz made at 16540 Hz give 16540 samples.
    plan.samples = plan.source_rate == target.rate
                       ? plan.source_frames
                       : resampled_length(plan.source_frames, plan.source_rate, target.rate);
    plan.bytes = target.encoding->bytes_for_samples(plan.samples);
  }
}

}  // namespace

// The whole file from offset 0; its rate and encoding come from the file when measure_audio opens
// it.
ToneSource ToneSource::audio(const formats::ByteSource& file) {
  ToneSource source;
  source.bytes = &file;
  source.audio_file = true;
  source.length = file.size();
  return source;
}

ToneSource ToneSource::stored(const formats::ByteSource& file, int64_t offset, int64_t length,
                              const SampleEncoding& encoding, uint32_t rate,
                              const DecodeContext& context) {
  ToneSource source;
  source.context = context;
  source.bytes = &file;
  source.offset = offset;
  source.length = length;
  source.encoding = &encoding;
  source.rate = rate;
  return source;
}

Result<TonePlan> measure_tone(const ToneSource& source, const ToneTarget& target) {
  if (Status possible = check_target(source, target); !possible) return possible.failure();
  TonePlan plan;
  const Status measured =
      source.audio_file ? measure_audio(source, plan) : measure_stored(source, plan);
  if (!measured) return measured.failure();
  plan_length(source, target, plan);
  return plan;
}

// A plan.bytes of -1 passes the limit here; write_sound enforces it while making.
Status judge_tone(const ToneSource& source, const ToneTarget& target, const TonePlan& plan) {
  if (source.audio_file && plan.source_frames == 0) return no_audio(plan);
  if (target.max_bytes > 0 && plan.bytes > target.max_bytes) {
    return Failure{"", too_long(plan.bytes, target.max_bytes)};
  }
  return {};
}

Status cut_tone(const ToneSource& source, const ToneTarget& target, TonePlan& plan) {
  const ToneCut& cut = target.cut;
  // A pass-through plan never has a cut, since plan_length passes through only when none is asked.
  if (!cut.any() || plan.pass_through) return {};
  double gain_db = target.gain_db.value_or(0.0);
  int64_t frames = 0;
  // This gain comes from the source's own peak before resampling, a full read of its own, and is
  // kept in cut_gain_db; make_tone measures again on the resampled sound.
  if (target.normalize_dbfs) {
    double peak = 0;
    const Status read = each_source_block(source, [&](std::span<const float> block, int64_t) {
      for (const float v : block) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    });
    if (!read) return read;
    gain_db = peak > 0 ? *target.normalize_dbfs - dbfs(peak) : 0.0;
  }
  plan.cut_gain_db = gain_db;
  // The first and last frame whose peak, at the gain, reaches the threshold.
  const double threshold = cut.trim_dbfs ? std::pow(10.0, (*cut.trim_dbfs - gain_db) / 20.0) : 0.0;
  int64_t first = -1;
  int64_t last = -1;
  const Status read = each_source_block(source, [&](std::span<const float> block, int64_t at) {
    frames = at + static_cast<int64_t>(block.size());
    if (!cut.trim_dbfs) return;
    for (size_t i = 0; i < block.size(); ++i) {
      if (std::fabs(block[i]) < threshold) continue;
      if (first < 0) first = at + static_cast<int64_t>(i);
      last = at + static_cast<int64_t>(i);
    }
  });
  if (!read) return read;
  if (source.audio_file && frames == 0) return no_audio(plan);
  int64_t from = 0;
  int64_t end = frames;
  if (cut.trim_dbfs) {
    // Without trim_start the kept part begins at frame 0 even when the start is quiet.
    from = cut.trim_start && first >= 0 ? first : 0;
    end = last >= 0 ? last + 1 : from;  // nothing reaches it: nothing is kept
  }
  const double rate = plan.source_rate;
  if (cut.max_seconds) {
    // Example: 1.5 s at 22050 Hz keeps at most 33075 frames from `from`.
    end = std::min(end, from + static_cast<int64_t>(std::llround(*cut.max_seconds * rate)));
  }
  // The count read replaces the announced one, which may have been -1.
  plan.source_frames = frames;
  plan.keep_from = from;
  plan.keep_frames = std::max<int64_t>(end - from, 0);
  // Example: a 0.1 s fade at 22050 Hz is 2205 frames, fewer when less is kept.
  plan.fade_frames =
      std::min(plan.keep_frames, static_cast<int64_t>(std::llround(cut.fade_seconds * rate)));
  plan.samples = plan.source_rate == target.rate
                     ? plan.keep_frames
                     : resampled_length(plan.keep_frames, plan.source_rate, target.rate);
  plan.bytes = target.encoding->bytes_for_samples(plan.samples);
  return {};
}

Result<TonePlan> plan_tone(const ToneSource& source, const ToneTarget& target) {
  Result<TonePlan> plan = measure_tone(source, target);
  if (!plan) return plan;
  if (Status cut = cut_tone(source, target, *plan); !cut) return cut.failure();
  if (Status fits = judge_tone(source, target, *plan); !fits) return fits.failure();
  return plan;
}

Result<ToneFacts> make_tone(const ToneSource& source, const ToneTarget& target,
                            const TonePlan& plan, const ToneByteSink& sink) {
  ToneFacts facts;
  facts.channels = plan.channels;
  facts.from_rate = plan.source_rate;
  facts.to_rate = target.rate;
  // A rate of 0 or an unknown frame count leaves source_seconds at 0.
  if (plan.source_rate > 0 && plan.source_frames >= 0) {
    facts.source_seconds = static_cast<double>(plan.source_frames) / plan.source_rate;
  }
  if (plan.pass_through) {
    // These facts come from the plan; pass_through only adds the peak.
    facts.passed_through = true;
    facts.resigned = plan.resign;
    facts.samples = plan.samples;
    facts.source_frames = plan.source_frames;
    facts.bytes = plan.length;
    facts.audible_bytes = plan.length;
    facts.seconds = static_cast<double>(facts.samples) / target.rate;
    if (Status passed = pass_through(source, plan, sink, facts); !passed) return passed.failure();
    return facts;
  }
  facts.resampled = plan.source_rate != target.rate;
  double gain_db = target.gain_db.value_or(0.0);
  if (target.normalize_dbfs) {
    const Result<double> normalising = normalising_gain(source, target, plan, facts);
    if (!normalising) return normalising.failure();
    gain_db = *normalising;
  }
  // Reported only when asked for; 6 dB becomes a linear gain of about 1.995.
  if (target.gain_db || target.normalize_dbfs) facts.gain_db = gain_db;
  const double gain = std::pow(10.0, gain_db / 20.0);
  if (Status written = write_sound(source, target, plan, gain, sink, facts); !written) {
    return written.failure();
  }
  return facts;
}

Result<std::optional<ToneLoop>> read_source_loop(const formats::ByteSource& file) {
  SoundReader sound;
  if (Status opened = sound.open(file); !opened) return opened.failure();
  std::optional<ToneLoop> loop;
  // libsndfile's loop is copied as it is, in the file's own frames.
  if (const std::optional<SoundReader::Loop> found = sound.first_loop()) {
    loop = ToneLoop{found->start, found->end};
  }
  return loop;
}

ToneLoop scale_loop(int64_t start, int64_t end, int64_t from_rate, int64_t to_rate,
                    int64_t length) {
  // A rate of zero or less makes the ratio 1, so the loop is only clamped.
  if (from_rate <= 0 || to_rate <= 0) from_rate = to_rate = 1;
  // round(n * to / from) for n >= 0, halves up, in exact arithmetic.
  const auto scaled = [from_rate, to_rate](int64_t n) {
    // A 128-bit product keeps n * to_rate from overflowing. Negative values round on their
    // magnitude. Example: start 100, end 199 from 44100 to 22050 Hz become 50 and 99.
    const __int128 exact = static_cast<__int128>(n) * to_rate;
    const __int128 twice = 2 * static_cast<__int128>(from_rate);
    const __int128 rounded =
        exact >= 0 ? (2 * exact + from_rate) / twice : -((-2 * exact + from_rate) / twice);
    return static_cast<int64_t>(rounded);
  };
  // Scaling end + 1 then subtracting 1 scales the loop's length: 100 looped frames become 50.
  ToneLoop loop{scaled(start), scaled(end + 1) - 1};
  // Both ends stay at or below the tone's last sample.
  loop.start = std::min(loop.start, length - 1);
  loop.end = std::min(loop.end, length - 1);
  return loop;
}

}  // namespace bankkit
