// The banks' 4-bit ADPCM: decoder, encoders and a signal-to-noise measure.
//
// Two codes per byte, the first sample in the high nibble. Every element
// starts from value 0 and step 127. A code c moves the value by
// d = ((2 * (c & 7) + 1) * step) / 8, down when c & 8 and up otherwise
// (clamped to the 16-bit range), then scales the step by F[c & 7] / 64
// (clamped to 127..24576). A PPC block of 32 bytes holds 64 samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace formats {

inline constexpr int32_t kAdpcmMinStep = 127;
inline constexpr int32_t kAdpcmMaxStep = 24576;
inline constexpr int32_t kAdpcmStepScale[8] = {57, 57, 57, 57, 77, 102, 128, 153};

// Encoder output is padded to whole blocks.
inline constexpr size_t kAdpcmBlockBytes = 32;
inline constexpr size_t kAdpcmBlockSamples = 64;

// Widths of the encoder's search: the number of code sequences it keeps
// alive at each sample; the time grows in proportion. kDefaultSearch is the
// widest that bench/codec_bench.py finds within its time budget; it gains
// 1.1 to 3.8 dB over the greedy encoder there, and twice as wide gains only
// another 0.05 to 0.1 dB. Widths are clamped to 1..kMaxSearch.
inline constexpr int kDefaultSearch = 12;
inline constexpr int kMaxSearch = 1024;

// The decoder's whole state between two codes.
struct AdpcmState {
  int32_t value = 0;
  int32_t step = kAdpcmMinStep;

  friend bool operator==(const AdpcmState&, const AdpcmState&) = default;
};

// Applies one 4-bit code (the low four bits of `code`) to `state` and
// returns the decoded sample.
inline int16_t adpcm_decode_code(AdpcmState& state, unsigned code) {
  const int32_t magnitude = static_cast<int32_t>(code & 7);
  const int32_t d = ((2 * magnitude + 1) * state.step) >> 3;
  int32_t value = (code & 8) ? state.value - d : state.value + d;
  if (value < -32768) value = -32768;
  if (value > 32767) value = 32767;
  int32_t step = (state.step * kAdpcmStepScale[magnitude]) >> 6;
  if (step < kAdpcmMinStep) step = kAdpcmMinStep;
  if (step > kAdpcmMaxStep) step = kAdpcmMaxStep;
  state.value = value;
  state.step = step;
  return static_cast<int16_t>(value);
}

// Decodes `data` as one element from the initial state: two samples a byte.
std::vector<int16_t> decode_adpcm(std::span<const uint8_t> data);

// Number of bytes the encoders write for `samples` input samples: whole
// blocks, and 0 for no samples.
size_t adpcm_encoded_size(size_t samples);

// Encodes 16-bit mono samples as one element, searching over code sequences
// `search` wide (see kDefaultSearch) for the smallest squared error of the
// decoded signal. The input is padded with its last sample to whole blocks,
// so the decoded level holds near that sample; empty input gives no bytes.
std::vector<uint8_t> encode_adpcm(std::span<const int16_t> samples, int search = kDefaultSearch);

// Encodes sample by sample with the code whose decoded value lies nearest
// (ties to the smaller magnitude). Fast, and the baseline of the search.
// Same padding as encode_adpcm.
std::vector<uint8_t> encode_adpcm_greedy(std::span<const int16_t> samples);

// Signal-to-noise ratio in dB of `decoded` against `reference`, over the
// reference's length (samples missing from `decoded` count as 0). +infinity
// when they match exactly; -infinity for a silent reference that differs.
double snr_db(std::span<const int16_t> reference, std::span<const int16_t> decoded);

}  // namespace formats
