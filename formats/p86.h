// The P86 bank format.
//
// Layout (little-endian, u24 = 3-byte number): a 16-byte header ("PCM86
// DATA", 0x0A, 0x00, 0x01, u24 total file size), 256 slots of (u24 position
// from the start of the file, u24 length) from byte 16, then signed 8-bit
// samples from byte 1552, slot after slot in ascending order. An empty slot
// is six zero bytes. The format carries no rates and no loop points.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/byte_source.h"
#include "formats/pzi.h"

namespace formats {

inline constexpr int kP86Slots = 256;
inline constexpr int32_t kP86HeaderSize = 16;
inline constexpr int32_t kP86EntrySize = 6;
inline constexpr int32_t kP86DataStart = kP86HeaderSize + kP86Slots * kP86EntrySize;  // 1552
inline constexpr int64_t kP86MaxSize = 0xFFFFFF;  // what the 24-bit fields hold

struct P86Slot {
  int64_t position = 0;  // from the start of the file; 0 for an empty slot
  int64_t length = 0;
  bool operator==(const P86Slot&) const = default;
};

// A P86 bank laid out from the tones of a PZI bank: PZI tone k becomes slot
// k (every entry with a non-zero Length), slots 128..255 stay empty.
struct P86Plan {
  std::array<P86Slot, kP86Slots> slots{};
  int64_t total = kP86DataStart;  // the whole file
};

P86Plan plan_p86_from_pzi(const std::array<PziEntry, kPziTones>& pzi);

// Header and slot table (1552 bytes); every number keeps its low 24 bits.
std::vector<uint8_t> serialize_p86_table(const P86Plan& plan);

// Reading a bank.
struct P86Table {
  std::array<uint8_t, kP86HeaderSize> header{};
  uint32_t declared_total = 0;  // the header's u24 total
  std::array<P86Slot, kP86Slots> slots{};
};

// True when the first bytes are "PCM86 DATA" followed by 0x0A and 0x00.
bool p86_has_magic(std::span<const uint8_t> header);

// What the readers check first, in this order: the file holds the header
// and the slot table, and begins with the magic.
enum class P86Check { Ok, TooShort, NotP86, ReadError };

struct P86Read {
  P86Check check = P86Check::ReadError;
  // The table begins with the magic (false until it is read). The table is
  // filled in either way.
  bool magic_ok = false;
  P86Table table;
};

[[nodiscard]] P86Read read_p86_table(const ByteSource& source);

}  // namespace formats
