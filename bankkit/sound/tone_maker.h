// Making one bank tone from any source: an audio file, raw sample bytes, a
// WAVE file's samples or a tone of another bank, made into the samples a
// bank format stores at the rate the tone is to play at.
//
// A source whose samples already are what the target stores (8-bit samples
// at the tone's rate for an 8-bit target, ADPCM at the tone's rate for an
// ADPCM one) and that is not to be made louder or quieter is passed through:
// its bytes are the tone's, re-signed where the signs differ. Anything else
// is made in blocks, never held whole: read, channels mixed to their mean,
// resampled with libsoxr (very high quality), gain applied, then rounded to
// 8 bits with the dither chosen, or encoded as ADPCM (the encoder, too,
// takes a block at a time).
//
// A library piece: it prints nothing and writes no file; the bytes go to
// the caller's sink as they are made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bankkit/encodings/tone_samples.h"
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
  SampleEncoding encoding = SampleEncoding::Unsigned8;
  uint32_t rate = 0;

  static ToneSource audio(const formats::ByteSource& file);
  static ToneSource stored(const formats::ByteSource& file, int64_t offset, int64_t length,
                           SampleEncoding encoding, uint32_t rate);
};

// How a raw sample file stores its samples, from its last extension in any
// case: ".pc8" signed 8-bit, ".ppi" unsigned 8-bit, ".adp" ADPCM; none for
// any other name.
std::optional<SampleEncoding> raw_file_encoding(std::string_view file_name);

// What the tone is made into.
struct ToneTarget {
  SampleEncoding encoding = SampleEncoding::Unsigned8;
  uint32_t rate = 16540;
  // At most one of the two: a gain in dB, or the peak in dBFS to normalise to.
  std::optional<double> gain_db;
  std::optional<double> normalize_dbfs;
  Dither dither = Dither::Triangular;    // 8-bit targets only
  int search = formats::kDefaultSearch;  // ADPCM targets only
  // Seeds the dither (the tone's number): the same bytes on every run.
  uint64_t seed = 0;
  // The most bytes the tone may hold; 0: no limit for an 8-bit tone, what
  // a PPC bank holds for an ADPCM one.
  int64_t max_bytes = 0;
};

// What making a tone will do, known before any sample is converted.
struct TonePlan {
  // Passed through: `length` bytes from `offset` of the source are the
  // tone's, their top bit flipped where `resign`.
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

  // The tone: its samples and bytes (-1 when the source's length is
  // unknown; made tones end within one sample of source_frames * rate /
  // source_rate).
  int64_t samples = 0;
  int64_t bytes = 0;
};

// Judges a source against a target. False with a message (without the
// source's name) when the source cannot be read, is an audio file without
// audio, the target asks for both gain and normalisation or for a rate of
// 0, or the tone would hold more than the target allows.
bool plan_tone(const ToneSource& source, const ToneTarget& target, TonePlan& plan,
               std::string* error);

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
  double seconds = 0;
  double peak_dbfs = 0;          // of the made sound before it was stored; -infinity for silence
  int64_t clipped = 0;           // samples beyond full scale, stored at the extremes
  std::optional<double> snr_db;  // ADPCM: of the encoder's own decode
};

// Receives the tone's bytes in order, a block at a time; false stops the
// making.
using ToneByteSink = std::function<bool(std::span<const uint8_t> bytes)>;

// Makes the tone `plan` (from plan_tone on the same source and target)
// describes, handing its bytes to `sink`. False with a message when the
// source fails or turns out longer than the target allows, or the sink
// refuses (its own message left to the caller: `error` is then empty).
bool make_tone(const ToneSource& source, const ToneTarget& target, const TonePlan& plan,
               const ToneByteSink& sink, ToneFacts& facts, std::string* error);

// A loop as first and last looped sample.
struct ToneLoop {
  int64_t start = 0;
  int64_t end = 0;

  friend bool operator==(const ToneLoop&, const ToneLoop&) = default;
};

// The first loop an audio file marks, as libsndfile reads it, or none. False
// with a message when the file cannot be opened.
bool read_source_loop(const formats::ByteSource& file, std::optional<ToneLoop>& loop,
                      std::string* error);

// A loop moved with its sound from `from_rate` to `to_rate` (k = to / from):
// start to round(start * k), end to round((end + 1) * k) - 1, both then
// kept at or below the tone's last sample (`length` - 1).
ToneLoop scale_loop(int64_t start, int64_t end, int64_t from_rate, int64_t to_rate, int64_t length);

}  // namespace bankkit
