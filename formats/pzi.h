// The PZI bank format.
//
// Layout (little-endian): a 32-byte header ("PZI1" and 28 zero bytes), 128
// entries of 18 packed bytes (Offset u32, Length i32, L.Start i32, L.End i32,
// S.Rate u16) from byte 32, then the data area from byte 2336: unsigned 8-bit
// samples of every tone in increasing tone index, back to back. Offset counts
// from the start of the data area. Loop points of -1 mean "no loop"; an
// unused entry is 18 zero bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/byte_source.h"

namespace formats {

inline constexpr int kPziTones = 128;
inline constexpr int32_t kPziHeaderSize = 32;
inline constexpr int32_t kPziEntrySize = 18;
inline constexpr int32_t kPziDataStart = kPziHeaderSize + kPziTones * kPziEntrySize;  // 2336
inline constexpr uint16_t kPziDefaultRawRate = 16540;
// The largest bank the readers take: sizes are signed 32-bit.
inline constexpr int64_t kPziMaxFileSize = 2147483647;

struct PziEntry {
  uint32_t offset = 0;     // Offset, from the start of the data area
  int32_t length = 0;      // Length
  int32_t loop_start = 0;  // L.Start, -1: no loop
  int32_t loop_end = 0;    // L.End, -1: no loop
  uint16_t rate = 0;       // S.Rate
  bool operator==(const PziEntry&) const = default;
};

using PziHeader = std::array<uint8_t, kPziHeaderSize>;

struct PziTable {
  PziHeader header{};
  std::array<PziEntry, kPziTones> entries{};
};

// "PZI1" followed by 28 zero bytes.
PziHeader make_pzi_header();

// The magic a bank carries: the current one, the older "PZI0" of the same
// layout (only bankkit reads it), or something else.
enum class PziMagic { Pzi1, Pzi0, Other };
PziMagic pzi_magic(std::span<const uint8_t> header);

void encode_pzi_entry(const PziEntry& entry, uint8_t* out);  // 18 bytes
PziEntry decode_pzi_entry(const uint8_t* in);                // 18 bytes

// The 2336 bytes of header and entry table.
std::vector<uint8_t> serialize_pzi_table(const PziTable& table);

// What the readers check first, in this order: the file holds the header
// and the entry table, and begins "PZI1".
enum class PziCheck { Ok, TooShort, NotPzi1, ReadError };

struct PziRead {
  PziCheck check = PziCheck::ReadError;
  // The table begins "PZI1" (false until it is read). The table is filled
  // in either way, for readers that take other magics.
  bool magic_ok = false;
  PziTable table;
};

// Reads header and entry table from the source (2336 bytes, nothing else).
[[nodiscard]] PziRead read_pzi_table(const ByteSource& source);

// A tone listed by inspect: a rate and a positive length.
inline bool pzi_tone_listed(const PziEntry& e) { return e.rate != 0 && e.length > 0; }
// A tone taken over by the P86 conversion: any non-zero length.
inline bool pzi_tone_converted(const PziEntry& e) { return e.length != 0; }
// An entry that is not all zero: a tone a relink has to reproduce.
inline bool pzi_entry_used(const PziEntry& e) { return !(e == PziEntry{}); }

// File offset of a tone's first byte.
inline int64_t pzi_tone_position(const PziEntry& e) {
  return kPziDataStart + static_cast<int64_t>(e.offset);
}

// True when the tone's bytes lie wholly inside a file of `file_size` bytes.
inline bool pzi_tone_inside(const PziEntry& e, int64_t file_size) {
  return e.length >= 0 && pzi_tone_position(e) + e.length <= file_size;
}

}  // namespace formats
