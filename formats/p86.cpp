/*
 * Lays out a P86 bank from the tones of a PZI bank, writes that layout as the 1552-byte header and
 * slot table, and reads such a table back from a ByteSource. plan_p86_from_pzi fixes every slot's
 * position and the file's total. serialize_p86_table only encodes a plan, so the sample bytes must
 * be placed at the planned positions for the table to describe them.
 */
#include "formats/p86.h"

#include <cstring>

#include "formats/byteio.h"

namespace formats {

namespace {
constexpr uint8_t kP86Magic[12] = {'P', 'C', 'M', '8', '6', ' ', 'D', 'A', 'T', 'A', 0x0A, 0x00};
}

P86Plan plan_p86_from_pzi(const std::array<PziEntry, kPziTones>& pzi) {
  P86Plan plan;
  // Positions pack end to end from byte 1552: tones of 100 and 50 bytes get (1552, 100) and (1652,
  // 50), and the total becomes 1702.
  int64_t running = kP86DataStart;
  for (int n = 0; n < kPziTones; ++n) {
    const PziEntry& e = pzi[static_cast<size_t>(n)];
    // A tone for which pzi_tone_converted is false keeps the empty slot {0, 0} and takes no space.
    if (!pzi_tone_converted(e)) continue;
    plan.slots[static_cast<size_t>(n)] = {running, e.length};
    running += e.length;
  }
  plan.total = running;
  return plan;
}

std::vector<uint8_t> serialize_p86_table(const P86Plan& plan) {
  std::vector<uint8_t> out(static_cast<size_t>(kP86DataStart), 0);
  std::memcpy(out.data(), kP86Magic, sizeof kP86Magic);
  out[12] = 0x01;
  put_u24le(out.data() + 13, static_cast<uint32_t>(plan.total));
  for (int n = 0; n < kP86Slots; ++n) {
    const P86Slot& s = plan.slots[static_cast<size_t>(n)];
    uint8_t* entry = out.data() + kP86HeaderSize + kP86EntrySize * n;
    put_u24le(entry, static_cast<uint32_t>(s.position));
    put_u24le(entry + 3, static_cast<uint32_t>(s.length));
  }
  return out;
}

bool p86_has_magic(std::span<const uint8_t> header) {
  return header.size() >= sizeof kP86Magic &&
         std::memcmp(header.data(), kP86Magic, sizeof kP86Magic) == 0;
}

P86Read read_p86_table(const ByteSource& source) {
  P86Read result;
  if (source.size() < kP86DataStart) {
    result.check = P86Check::TooShort;
    return result;
  }
  uint8_t raw[kP86DataStart];
  // A failed read leaves check at its default, ReadError, with magic_ok false.
  if (!source.read_exact(0, raw, kP86DataStart)) return result;
  std::memcpy(result.table.header.data(), raw, kP86HeaderSize);
  result.table.declared_total = get_u24le(raw + 13);
  for (int n = 0; n < kP86Slots; ++n) {
    const uint8_t* entry = raw + kP86HeaderSize + kP86EntrySize * n;
    result.table.slots[static_cast<size_t>(n)] = {get_u24le(entry), get_u24le(entry + 3)};
  }
  result.magic_ok = p86_has_magic(result.table.header);
  result.check = result.magic_ok ? P86Check::Ok : P86Check::NotP86;
  return result;
}

}  // namespace formats
