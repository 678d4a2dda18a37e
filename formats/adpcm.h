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
#include <memory>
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

// The search encoder over input that comes a block at a time, for input of
// any length: its bytes are those encode_adpcm makes of the whole input,
// however it is cut into blocks, and its memory is that of the search
// (about 3 bytes x width x 4096, plus the block being searched).
class AdpcmEncoder {
 public:
  explicit AdpcmEncoder(int search = kDefaultSearch);
  ~AdpcmEncoder();
  AdpcmEncoder(const AdpcmEncoder&) = delete;
  AdpcmEncoder& operator=(const AdpcmEncoder&) = delete;

  // Takes the next samples and appends to `out` the bytes whose codes the
  // search has settled (it settles them some thousands of samples late).
  void push(std::span<const int16_t> samples, std::vector<uint8_t>& out);
  // Ends the input: pads it as encode_adpcm does and appends the bytes
  // left. Nothing is taken after it.
  void finish(std::vector<uint8_t>& out);
  // The samples taken so far.
  uint64_t samples() const;

  class Search;

 private:
  std::unique_ptr<Search> search_;
};

// Encodes sample by sample with the code whose decoded value lies nearest
// (ties to the smaller magnitude). Fast, and the baseline of the search.
// Same padding as encode_adpcm.
std::vector<uint8_t> encode_adpcm_greedy(std::span<const int16_t> samples);

// Signal-to-noise ratio in dB of `decoded` against `reference`, over the
// reference's length (samples missing from `decoded` count as 0). +infinity
// when they match exactly; -infinity for a silent reference that differs.
double snr_db(std::span<const int16_t> reference, std::span<const int16_t> decoded);

// The same ratio over samples taken one pair at a time, in order: the same
// result as snr_db over all of them.
class SnrMeter {
 public:
  void take(int16_t reference, int16_t decoded) {
    const double s = reference;
    const double d = s - decoded;
    signal_ += s * s;
    noise_ += d * d;
  }
  double db() const;

 private:
  double signal_ = 0;
  double noise_ = 0;
};

}  // namespace formats
