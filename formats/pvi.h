// The PVI bank format: ADPCM tones for the other driver of the same
// machines.
//
// Layout (little-endian): a 16-byte header, 128 entries of (start u16,
// end u16) from byte 16, then the data area from byte 0x210. The header is
// the magic ("PVI1" or "PVI2", one layout), four bytes of unknown meaning
// (10 00 10 02 in every bank seen), the bank's playback step dN (u16; the
// rate is dN * (7987200 / 144) / 65536 Hz), one byte that is 02 in every
// bank seen (probably the kind of sample memory), the number of entries in
// use, and four zero bytes. Entries count 32-byte blocks of the data area;
// the end is inclusive, so an entry holds (end - start + 1) * 32 bytes from
// 0x210 + start * 32. Start 0 with end 0 marks an unused entry. The data is
// the banks' 4-bit ADPCM, high nibble first.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/byte_source.h"

namespace formats {

inline constexpr int kPviEntries = 128;
inline constexpr int32_t kPviHeaderSize = 16;
inline constexpr int32_t kPviDataStart = 0x210;  // header and entry table
inline constexpr int32_t kPviBlockSize = 32;
// What 16-bit block addresses reach: 65536 blocks of data.
inline constexpr int64_t kPviMaxData = int64_t{65536} * kPviBlockSize;
// The data the ADPCM unit holds; larger banks are for a PCM board.
inline constexpr int64_t kPviUnitData = int64_t{256} * 1024;
// What every bank seen holds.
inline constexpr uint16_t kPviDefaultDeltaN = 0x49BA;
inline constexpr std::array<uint8_t, 4> kPviDefaultUnknown = {0x10, 0x00, 0x10, 0x02};
inline constexpr uint8_t kPviDefaultMemory = 0x02;

struct PviEntry {
  uint16_t start = 0;  // first block
  uint16_t end = 0;    // last block, inclusive
  bool operator==(const PviEntry&) const = default;
};

// An entry is unused when start and end are both 0.
inline bool pvi_entry_used(const PviEntry& e) { return e.start != 0 || e.end != 0; }
// File offset of block b.
inline int64_t pvi_block_offset(int64_t block) { return kPviDataStart + block * kPviBlockSize; }
// Bytes an entry holds: (end - start + 1) * 32; zero or below when the end
// lies before the start.
inline int64_t pvi_entry_bytes(const PviEntry& e) {
  return (static_cast<int64_t>(e.end) - e.start + 1) * kPviBlockSize;
}

struct PviHeader {
  std::array<uint8_t, 4> magic = {'P', 'V', 'I', '2'};
  std::array<uint8_t, 4> unknown = kPviDefaultUnknown;  // bytes 4-7, never interpreted
  uint16_t delta_n = kPviDefaultDeltaN;
  uint8_t memory = kPviDefaultMemory;  // byte 0x0A
  uint8_t count = 0;                   // byte 0x0B: entries in use
  std::array<uint8_t, 4> reserved{};   // bytes 0x0C-0x0F, zero
  bool operator==(const PviHeader&) const = default;
};

struct PviTable {
  PviHeader header;
  std::array<PviEntry, kPviEntries> entries{};
};

// True when the first bytes are "PVI1" or "PVI2".
bool pvi_has_magic(std::span<const uint8_t> head);

// The rate of a playback step, in Hz, and the step nearest a rate (1 to
// 65535).
double pvi_rate(uint16_t delta_n);
uint16_t pvi_delta_n_for(double rate);

// The 0x210 bytes of header and entry table.
std::vector<uint8_t> serialize_pvi_table(const PviTable& table);

// Places tones of `bytes` bytes each (whole blocks, at least one) back to
// back from block 0, as entry n of `table`; the next free block is returned
// and counted wide, so that a caller sees when it passes 65536. The header
// is left as it is.
int64_t place_pvi_entry(PviTable& table, int n, int64_t bytes, int64_t next_block);

// What the reader checks: the file holds the header and the table, and
// its bytes can be read. A wrong magic is reported, not refused.
enum class PviCheck { Ok, TooShort, ReadError };

struct PviRead {
  PviCheck check = PviCheck::ReadError;
  bool magic_ok = false;  // "PVI1" or "PVI2"; the table is filled in either way
  PviTable table;
};

// Reads the header and the entry table (0x210 bytes, nothing else).
[[nodiscard]] PviRead read_pvi_table(const ByteSource& source);

}  // namespace formats
