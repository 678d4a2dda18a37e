// The PPS bank format: 4-bit samples for the SSG, for sound boards without
// an ADPCM unit.
//
// Layout (little-endian): no magic; 14 entries of (offset u16, length u16,
// tone u8, volume u8) from byte 0, then the data from byte 0x54. offset is
// the file offset of the entry's bytes (0: unused), length their count.
// Each byte holds two samples, high nibble first; each nibble is a level
// of the SSG's fixed-volume scale, 0 (silent) to 15 (loudest), about 3 dB a
// step: amplitude 2^((level - 15) / 2) for level 1 and up, 0 for level 0.
// The sound is the level itself, not a signed value. The tone byte sets
// the rate, 16000 * ((225 + tone) mod 256) / 225 Hz (tone 0: 16000 Hz;
// tone 31: 0); the volume byte is subtracted from every level as the entry
// plays, down to 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/byte_source.h"

namespace formats {

inline constexpr int kPpsEntries = 14;
inline constexpr int32_t kPpsEntrySize = 6;
inline constexpr int32_t kPpsDataStart = kPpsEntries * kPpsEntrySize;  // 0x54
// Every entry starts below this offset.
inline constexpr int64_t kPpsStartLimit = 0x10000;
inline constexpr int kPpsLevels = 16;

struct PpsEntry {
  uint16_t offset = 0;  // file offset of its bytes; 0: unused
  uint16_t length = 0;  // bytes
  uint8_t tone = 0;     // the rate
  uint8_t volume = 0;   // levels taken off as it plays
  bool operator==(const PpsEntry&) const = default;
};

inline bool pps_entry_used(const PpsEntry& e) { return e.offset != 0; }

struct PpsTable {
  std::array<PpsEntry, kPpsEntries> entries{};
};

// The rate of a tone byte in Hz (0 for tone 31); the driver's slower mode
// plays at half of it.
double pps_rate(uint8_t tone);

// The amplitude of a level (0 to 15): 2^((level - 15) / 2), and 0 for 0.
double pps_amplitude(int level);
// The level whose amplitude lies nearest `amplitude` (0 to 15).
int pps_level_for(double amplitude);
// The level a nibble plays at with `volume` taken off, down to 0.
inline int pps_played_level(int nibble, int volume) {
  const int level = nibble - volume;
  return level < 0 ? 0 : level;
}

// The 0x54 bytes of the entry table.
std::vector<uint8_t> serialize_pps_table(const PpsTable& table);

// True when a table read from a file of `file_size` bytes looks like a PPS
// bank on its content alone: at least one entry in use, and every entry in
// use holds bytes, starts at or after 0x54, lies inside the file, begins at
// or after the end of the entry in use before it, and has a tone whose rate
// is not 0. (An entry of no bytes would let a file of mostly zeros, a
// silent 16-bit sound, pass.)
bool pps_content_matches(const PpsTable& table, int64_t file_size);

// What the reader checks: the file holds the table, and its bytes can be
// read.
enum class PpsCheck { Ok, TooShort, ReadError };

struct PpsRead {
  PpsCheck check = PpsCheck::ReadError;
  PpsTable table;
};

// Reads the entry table (0x54 bytes, nothing else).
[[nodiscard]] PpsRead read_pps_table(const ByteSource& source);

}  // namespace formats
