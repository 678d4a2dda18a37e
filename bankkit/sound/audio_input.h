// Audio files in: any file that libsndfile reads, a block of frames at a
// time, mixed to mono, and the lengths resampling gives (the tone maker
// resamples and encodes).
//
// Samples travel as floats at full scale 1.0 (libsndfile's own scaling:
// a 16-bit sample s is s / 32768, an 8-bit unsigned one (u - 128) / 128),
// so a 16-bit mono file at the target rate reaches the encoder unchanged.
// Mixing takes the mean of a frame's channels; a value that is no number
// counts as silence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bankkit/basics/failure.h"
#include "formats/byte_source.h"

namespace bankkit {

// Appends to `mono` the mean of the `channels` channels of each whole frame
// of `interleaved` (channels >= 1; a partial frame at the end is ignored).
void mix_to_mono(std::span<const float> interleaved, int channels, std::vector<float>& mono);

// How many samples `frames` samples at `from` Hz become at `to` Hz: the
// exact count rounded to the nearest, at least 1 for any input. Both rates
// are positive.
int64_t resampled_length(int64_t frames, int64_t from, int64_t to);

// An audio file open for reading through libsndfile, over positioned reads
// of a source that outlives it: its facts, its frames a block at a time, and
// the loop it marks.
class SoundReader {
 public:
  SoundReader();
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  // Fails (the file unnamed) when the file is empty, no audio file
  // libsndfile knows, in an encoding it cannot read, or says it has no
  // channels or no rate.
  Status open(const formats::ByteSource& file);

  int channels() const;
  int64_t rate() const;
  // The frames the file announces; -1 when it cannot say.
  int64_t frames() const;
  // "WAVE, 16-bit", "FLAC, 24-bit", "Ogg, Vorbis", ...
  const std::string& format() const;

  // Reads the next whole frames, interleaved, into `into` (as many as fit):
  // the count read, 0 at the end. Fails when the source fails or the file
  // cannot be decoded.
  Result<int64_t> read(std::span<float> into);

  // The file's first loop (a WAVE "smpl" loop, AIFF markers, ...) as its
  // first and last looped frame, or none. libsndfile versions differ in
  // whether the end they report is the last looped frame or the one after
  // it; this gives the last one whatever the version.
  struct Loop {
    int64_t start = 0;
    int64_t end = 0;
  };
  std::optional<Loop> first_loop() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bankkit
