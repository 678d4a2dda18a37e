// A tone's bytes as samples: the one place that knows how each bank format
// stores its samples, and turns them into numbers to scan, show and play.
//
// Samples are signed numbers in -full_scale .. full_scale - 1: a PZI byte
// less 128, a P86 byte as a signed number, a decoded ADPCM sample. A tone
// is decoded block by block, in order, so that no caller needs all of it
// at once.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "formats/adpcm.h"
#include "formats/byte_source.h"

namespace bankkit {

// How a bank format stores its tones' samples.
enum class SampleEncoding : uint8_t {
  Unsigned8,  // 8-bit, 128 is silence (PZI)
  Signed8,    // 8-bit two's complement (P86)
  Adpcm,      // the banks' 4-bit ADPCM, two samples a byte (PPC)
};

// How an 8-bit target rounds its samples.
enum class Dither : uint8_t {
  Triangular,  // the difference of two uniform values of one step each
  None,
};

// What follows from an encoding, for the decoder and for the texts that
// describe it.
struct SampleFacts {
  int32_t full_scale;        // 128 or 32768
  uint16_t wave_bits;        // bits of a WAVE sample that plays it: 8 or 16
  int samples_per_byte;      // 1, or 2 for ADPCM
  bool wave_is_stored;       // an 8-bit WAVE's body is the stored bytes as they are
  const char* extremes;      // the clipping values, as a page gives them
  const char* depth;         // "8-bit", "decoded to 16-bit"
  const char* listen_depth;  // "8-bit", "16-bit decoded"
  const char* samples;       // "8-bit samples", "ADPCM decoded to 16-bit samples"
};

const SampleFacts& sample_facts(SampleEncoding encoding);

// Samples that `bytes` stored bytes hold (negative stays negative).
int64_t samples_in_bytes(SampleEncoding encoding, int64_t bytes);

// Decodes a tone's bytes, given in order in any number of blocks.
class ToneDecoder {
 public:
  explicit ToneDecoder(SampleEncoding encoding) : encoding_(encoding) {}

  // Replaces `samples` with the samples of the next `bytes` of the tone.
  void decode(std::span<const uint8_t> bytes, std::vector<int32_t>& samples);

 private:
  SampleEncoding encoding_;
  formats::AdpcmState state_;
};

// Bytes read from a source at a time.
inline constexpr int64_t kDecodeBlock = int64_t{1} << 20;

// Receives one block of a tone's samples.
using SampleSink = std::function<void(std::span<const int32_t> samples)>;

// Reads `count` bytes of a tone from `from`, kDecodeBlock bytes at a time,
// and hands the samples of each block to `sink`, in order. False when the
// source does not deliver the bytes.
bool decode_tone(const formats::ByteSource& source, int64_t from, int64_t count,
                 SampleEncoding encoding, const SampleSink& sink);

}  // namespace bankkit
