// Making one bank tone from any source: an audio file, raw sample bytes, a
// WAVE file's samples or a tone of another bank, made into the samples a
// bank format stores at the rate the tone is to play at.
//
// A source whose samples already are what the target stores (stored in the
// target's encoding, or in one that differs from it only in the sign, at
// the tone's rate) and that is not to be made louder or quieter is passed
// through: its bytes are the tone's, re-signed where the signs differ.
// Anything else is made in blocks, never held whole: read, channels mixed to
// their mean, resampled with libsoxr (very high quality), gain applied, then
// made into the target's encoding by its writer (rounded to 8 bits with the
// dither chosen, or encoded as ADPCM a block at a time).
//
// A library piece: it prints nothing and writes no file; the bytes go to
// the caller's sink as they are made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "bankkit/basics/failure.h"
#include "bankkit/encodings/sample_encoding.h"
#include "formats/adpcm.h"
#include "formats/byte_source.h"

namespace bankkit {

// Where a tone's sound comes from: the whole of an audio file that
// libsndfile reads, or stored samples (a raw sample file, the samples of an
// 8-bit WAVE file, a tone of a bank) at a given rate.
struct ToneSource {
  const formats::ByteSource* bytes = nullptr;
  bool audio_file = false;
  // Stored samples: their byte range, how they are stored and their rate.
  int64_t offset = 0;
  int64_t length = 0;
  const SampleEncoding* encoding = &unsigned8_encoding();
  uint32_t rate = 0;
  DecodeContext context;  // how the stored tone plays (a PPS entry's volume)

  static ToneSource audio(const formats::ByteSource& file);
  static ToneSource stored(const formats::ByteSource& file, int64_t offset, int64_t length,
                           const SampleEncoding& encoding, uint32_t rate,
                           const DecodeContext& context = {});
};

// How a source's sound is cut before it is resampled, at the source's rate
// and after its gain: the part after the last sample whose peak reaches
// `trim_dbfs` goes (with `trim_start`, the part before the first too),
// the last `fade_seconds` of what is kept fade out linearly to the cut, and
// no more than `max_seconds` is kept.
struct ToneCut {
  std::optional<double> trim_dbfs = std::nullopt;
  bool trim_start = false;
  double fade_seconds = 0;
  std::optional<double> max_seconds = std::nullopt;

  bool any() const { return trim_dbfs || max_seconds || fade_seconds > 0; }
};

// What the tone is made into.
struct ToneTarget {
  const SampleEncoding* encoding = &unsigned8_encoding();
  uint32_t rate = 16540;
  // At most one of the two: a gain in dB, or the peak in dBFS to normalise to.
  std::optional<double> gain_db;
  std::optional<double> normalize_dbfs;
  Dither dither = Dither::Triangular;    // encodings that take dither only
  int search = formats::kDefaultSearch;  // encodings that take a search only
  // Seeds the dither (the tone's number): the same bytes on every run.
  uint64_t seed = 0;
  // Encodings that fit a gain to their levels: one gain for every tone.
  std::optional<double> level_gain;
  // The most bytes the tone may hold (what the bank has room for); 0: no
  // limit.
  int64_t max_bytes = 0;
  ToneCut cut;
};

// What making a tone will do, known before any sample is converted.
struct TonePlan {
  // Passed through: `length` bytes from `offset` of the source are the
  // tone's, their top bit flipped where `resign` (the source's encoding is
  // the target's but for the sign).
  bool pass_through = false;
  int64_t offset = 0;
  int64_t length = 0;
  bool resign = false;

  // The source: what it is ("WAVE, 16-bit", "8-bit unsigned samples"), its
  // channels, rate and frames (-1 when an audio file cannot say).
  std::string source_format;
  int channels = 1;
  uint32_t source_rate = 0;
  int64_t source_frames = 0;

  // The part of the source's frames the tone is made of (all of them
  // unless the target cuts it; see ToneCut), the frames of it that fade
  // out at its end, and the gain the cut was measured at (a
  // normalisation's, measured on the source).
  int64_t keep_from = 0;
  int64_t keep_frames = -1;  // -1: to the end
  int64_t fade_frames = 0;
  double cut_gain_db = 0;

  // The tone: its samples and bytes (-1 when the source's length is
  // unknown; made tones end within one sample of the frames kept * rate /
  // source_rate).
  int64_t samples = 0;
  int64_t bytes = 0;

  bool cut() const { return keep_from > 0 || keep_frames >= 0; }
};

// Judges a source against a target: measure_tone, then (where the target
// cuts the sound) cut_tone, then judge_tone.
Result<TonePlan> plan_tone(const ToneSource& source, const ToneTarget& target);

// Where the target cuts the sound: reads the source once, at its own rate,
// and sets the plan's part kept and its samples and bytes.
Status cut_tone(const ToneSource& source, const ToneTarget& target, TonePlan& plan);

// What making the source into the target will do. Fails (the source
// unnamed) when the target asks for both gain and normalisation or for a
// rate of 0, or the source cannot be read.
Result<TonePlan> measure_tone(const ToneSource& source, const ToneTarget& target);

// Whether the tone measured can be made: fails when an audio file holds no
// audio, or the tone would hold more than the target allows.
Status judge_tone(const ToneSource& source, const ToneTarget& target, const TonePlan& plan);

// What was done, for the report.
struct ToneFacts {
  int64_t source_frames = 0;  // read from the source (passed through: its samples)
  bool passed_through = false;
  bool resigned = false;
  int channels = 1;  // mixed to one when more
  bool resampled = false;
  uint32_t from_rate = 0;
  uint32_t to_rate = 0;
  std::optional<double> gain_db;  // applied (a normalisation's, too)
  bool dithered = false;
  int64_t samples = 0;  // made (an ADPCM tone's bytes hold it padded to whole blocks)
  int64_t bytes = 0;
  // The bytes up to the last that stores sound: those after it store what
  // the encoding plays as silence (see SampleWriter::audible_bytes).
  int64_t audible_bytes = 0;
  double source_seconds = 0;  // the source's length
  double seconds = 0;
  double peak_dbfs = 0;          // of the made sound before it was stored; -infinity for silence
  int64_t clipped = 0;           // samples beyond full scale, stored at the extremes
  std::optional<double> snr_db;  // ADPCM, SSG levels: of the encoder's own decode
  std::optional<double> level_gain_db;  // SSG levels: the gain fitted (or given)
};

// Receives the tone's bytes in order, a block at a time; a failure stops
// the making.
using ToneByteSink = std::function<Status(std::span<const uint8_t> bytes)>;

// Makes the tone `plan` (from plan_tone on the same source and target)
// describes, handing its bytes to `sink`, and says what was done. Fails
// (the source unnamed) when the source fails or turns out longer than the
// target allows, and with the sink's own failure when the sink fails.
Result<ToneFacts> make_tone(const ToneSource& source, const ToneTarget& target,
                            const TonePlan& plan, const ToneByteSink& sink);

// A loop as first and last looped sample.
struct ToneLoop {
  int64_t start = 0;
  int64_t end = 0;

  friend bool operator==(const ToneLoop&, const ToneLoop&) = default;
};

// The first loop an audio file marks, as libsndfile reads it, or none.
// Fails when the file cannot be opened.
Result<std::optional<ToneLoop>> read_source_loop(const formats::ByteSource& file);

// A loop moved with its sound from `from_rate` to `to_rate` (k = to / from):
// start to round(start * k), end to round((end + 1) * k) - 1, both then
// kept at or below the tone's last sample (`length` - 1).
ToneLoop scale_loop(int64_t start, int64_t end, int64_t from_rate, int64_t to_rate, int64_t length);

}  // namespace bankkit
