/*
 * Converts a PVI bank's header and entry table between bytes and PviTable, converts dN to and from
 * a rate in Hz, and lays tones out in 32-byte blocks. Reader and writer use the same offsets, so a
 * table read and written again gives back its 0x210 bytes; place_pvi_entry is called tone after
 * tone, each call starting at the block the previous one returned.
 */
#include "formats/pvi.h"

#include <cmath>
#include <cstring>

#include "formats/byteio.h"

namespace formats {

namespace {

// The chip's clock over its divider, in Hz: the rate of dN 65536.
constexpr double kPviStepRate = 7987200.0 / 144.0;

}  // namespace

bool pvi_has_magic(std::span<const uint8_t> head) {
  return head.size() >= 4 && std::memcmp(head.data(), "PVI", 3) == 0 &&
         (head[3] == '1' || head[3] == '2');
}

double pvi_rate(uint16_t delta_n) { return delta_n * kPviStepRate / 65536.0; }

uint16_t pvi_delta_n_for(double rate) {
  // A rate of 16000 Hz gives 16000 * 65536 / 55466.67 = 18904.6, rounded to 18905.
  const double step = std::round(rate * 65536.0 / kPviStepRate);
  // The negated test also sends a NaN step, from a NaN rate, to 1, as it does rates of 0 and
  // below.
  if (!(step >= 1.0)) return 1;
  if (step > 65535.0) return 65535;
  return static_cast<uint16_t>(step);
}

std::vector<uint8_t> serialize_pvi_table(const PviTable& table) {
  std::vector<uint8_t> out(kPviDataStart, 0);
  const PviHeader& h = table.header;
  std::memcpy(out.data(), h.magic.data(), 4);
  std::memcpy(out.data() + 4, h.unknown.data(), 4);
  put_u16le(out.data() + 8, h.delta_n);
  out[10] = h.memory;
  out[11] = h.count;
  std::memcpy(out.data() + 12, h.reserved.data(), 4);
  for (int n = 0; n < kPviEntries; ++n) {
    uint8_t* p = out.data() + kPviHeaderSize + 4 * n;
    put_u16le(p, table.entries[static_cast<size_t>(n)].start);
    put_u16le(p + 2, table.entries[static_cast<size_t>(n)].end);
  }
  return out;
}

int64_t place_pvi_entry(PviTable& table, int n, int64_t bytes, int64_t next_block) {
  // Integer division: with 96 bytes and next_block 5, the tone takes blocks 5 to 7 and 8 is
  // returned.
  const int64_t blocks = bytes / kPviBlockSize;
  PviEntry& e = table.entries[static_cast<size_t>(n)];
  e.start = static_cast<uint16_t>(next_block);
  e.end = static_cast<uint16_t>(next_block + blocks - 1);
  return next_block + blocks;
}

PviRead read_pvi_table(const ByteSource& source) {
  PviRead result;
  if (source.size() < kPviDataStart) {
    result.check = PviCheck::TooShort;
    return result;
  }
  uint8_t raw[kPviDataStart];
  // A failed read leaves check at its default, ReadError.
  if (!source.read_exact(0, raw, kPviDataStart)) return result;
  PviHeader& h = result.table.header;
  std::memcpy(h.magic.data(), raw, 4);
  std::memcpy(h.unknown.data(), raw + 4, 4);
  h.delta_n = get_u16le(raw + 8);
  h.memory = raw[10];
  h.count = raw[11];
  std::memcpy(h.reserved.data(), raw + 12, 4);
  for (int n = 0; n < kPviEntries; ++n) {
    const uint8_t* p = raw + kPviHeaderSize + 4 * n;
    result.table.entries[static_cast<size_t>(n)] = {get_u16le(p), get_u16le(p + 2)};
  }
  // Tested only after the table is filled, so a wrong magic still gives a full table.
  result.magic_ok = pvi_has_magic({raw, 4});
  result.check = PviCheck::Ok;
  return result;
}

}  // namespace formats
