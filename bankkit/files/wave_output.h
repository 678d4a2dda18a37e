// The one way bankkit makes WAVE files: mono PCM, a canonical 44-byte
// header (formats::make_wave_header), the samples as they come, and the pad
// byte after an odd body. The header needs the number of samples first, so
// a file can be written block by block without seeking back.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bankkit/basics/failure.h"
#include "bankkit/encodings/sample_encoding.h"
#include "bankkit/files/spool.h"
#include "common/output_writer.h"
#include "formats/byte_source.h"

namespace bankkit {

// The most samples a WAVE file of 16-bit mono samples holds: its data
// chunk's size is a 32-bit number.
inline constexpr int64_t kMaxWaveSamples16 = (int64_t{0xFFFFFFFF} - 64) / 2;

// The size of the canonical header.
inline constexpr int64_t kWaveHeaderSize = 44;

// The bytes of a WAVE file of `samples` samples of `bits` bits: header,
// body and pad byte.
int64_t wave_file_size(int64_t samples, uint16_t bits);

// What a WAVE file of `samples` samples of `bits` bits holds around its
// body: the header, and the pad byte after an odd body (or nothing).
struct WaveFrame {
  std::vector<uint8_t> header;
  std::vector<uint8_t> pad;
};
WaveFrame wave_frame(uint32_t rate, uint16_t bits, int64_t samples);

// Samples as a WAVE body of `bits` bits holds them, added to `out`: at 8
// bits signed numbers of -128..127 written unsigned, at 16 bits
// -32768..32767 little-endian.
void append_wave_samples(uint16_t bits, std::span<const int32_t> samples,
                         std::vector<uint8_t>& out);

// A mono WAVE file written into `out` as its samples come. The header goes
// out first; add() then takes the samples, at most as many as announced,
// at 8 bits as signed numbers of -128..127 (written unsigned) and at 16
// bits as -32768..32767; finish() adds the pad byte.
class WaveWriter {
 public:
  WaveWriter(uint32_t rate, uint16_t bits, int64_t samples, std::vector<uint8_t>& out);
  void add(std::span<const int32_t> samples);
  void finish();

 private:
  uint16_t bits_;
  int64_t data_bytes_;
  std::vector<uint8_t>& out_;
};

// Why a WAVE file cannot be made of samples: too many, or a rate its
// header cannot give.
inline constexpr const char* kWaveTooLong = "too long for a WAVE file, or no rate it can carry";

// Where a file lies in a spool.
struct SpooledRange {
  int64_t at = 0;
  int64_t size = 0;
};

// Told, after each block of a tone is decoded, how many samples are done.
using DecodeProgress = std::function<void(int64_t samples_done)>;

// A whole WAVE file of a tone, made without holding it: the header, the
// `count` bytes at `from` of `source` decoded from `encoding` block by
// block, and the pad byte, added to the end of `spool`, at `rate` Hz and
// the bits that play the encoding. Returns where the file lies in the
// spool. Fails with kWaveTooLong when a WAVE file cannot carry the samples
// or the rate; with the spool's failure when the spool cannot take them
// (spool.failed() then says so; the tone is still read to its end); else
// with the system's EIO when the tone's bytes cannot be read.
Result<SpooledRange> spool_tone_wave(const formats::ByteSource& source, int64_t from, int64_t count,
                                     const SampleEncoding& encoding, const DecodeContext& context,
                                     int64_t rate, Spool& spool,
                                     const DecodeProgress& progress = {});

}  // namespace bankkit
