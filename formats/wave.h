// WAVE files as the PZI banks take them.
//
// A RIFF file: "RIFF", u32 size, "WAVE", then chunks of a 4-byte name, a u32
// size and the body. The chunk walk starts at byte 12 and steps by 8 + the
// chunk's size while the position is below the value of the RIFF size field
// (counted from the start of the file, not from byte 8: a chunk whose header
// begins at or after that byte is not found). The walk also ends where a
// chunk header would not lie wholly inside the file, or where the next
// position would lie past its end. The first chunk of the wanted name wins.
//
// The plain walk skips no pad byte after a body of odd size. Writers that
// follow the RIFF rule put one there; when the plain walk does not find a
// chunk, a padded walk (one byte more after every odd-sized body, same
// bounds) is tried, so a file the plain walk reads is read exactly as before.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/byte_source.h"

namespace formats {

enum class RiffCheck { Ok, NotRiff, NotWave, ReadError };

struct ChunkFind {
  RiffCheck riff = RiffCheck::Ok;
  int64_t position = -1;  // of the chunk's 8-byte header; -1: not found
  uint32_t size = 0;      // the chunk's size field
  bool found() const { return riff == RiffCheck::Ok && position >= 0; }
};

enum class ChunkWalk { Plain, Padded };

[[nodiscard]] ChunkFind find_riff_chunk(const ByteSource& file, const char (&name)[5],
                                        ChunkWalk walk);

// The plain walk, then the padded one when the plain walk finds nothing.
[[nodiscard]] ChunkFind find_wave_chunk(const ByteSource& file, const char (&name)[5]);

// What a PZI bank needs from a WAVE file: the first 16 bytes of the "fmt "
// body (bytes past the end of the file read as zero) and the "data" chunk.
struct WaveFormat {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint32_t data_size = 0;      // size field of the "data" chunk
  int64_t data_offset = 0;     // file offset of the data body
  int64_t data_available = 0;  // bytes the file holds from data_offset on
};

enum class WaveStatus { Ok, NotRiff, NotWave, NoFormatChunk, NoDataChunk, ReadError };

struct WaveRead {
  WaveStatus status = WaveStatus::ReadError;
  WaveFormat format;
};

// Reads the chunk headers and the format record, nothing else.
[[nodiscard]] WaveRead parse_wave_format(const ByteSource& file);

// The tests a PZI bank puts to a format, in this order, on the values read
// as signed numbers: format tag > 1, channels > 1, rate > 65535, bits not
// 8, block align > 1. `value` is the offending value, signed.
enum class WaveFault {
  None = 0,
  FormatTag = -1,
  Channels = -2,
  Rate = -3,
  Bits = -4,
  BlockAlign = -5
};

struct WaveCheck {
  WaveFault fault = WaveFault::None;
  int32_t value = 0;
};

[[nodiscard]] WaveCheck classify_wave_format(const WaveFormat& format);

// A canonical 44-byte header of a PCM WAVE file ("fmt " of 16 bytes, then
// "data" of data_bytes); an odd data body wants one pad byte after it.
std::vector<uint8_t> make_wave_header(uint32_t rate, uint16_t channels, uint16_t bits,
                                      uint32_t data_bytes);

}  // namespace formats
