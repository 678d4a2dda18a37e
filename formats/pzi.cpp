/*
 * Converts a PZI bank's 32-byte header and 128 packed 18-byte entries between bytes and PziTable,
 * and tells the bank's magic from its first four bytes. serialize_pzi_table and read_pzi_table
 * both place entry n at 32 + 18n, through encode_pzi_entry and decode_pzi_entry, so each undoes
 * the other over the 2336-byte table.
 */
#include "formats/pzi.h"

#include <cstring>

#include "formats/byteio.h"

namespace formats {

PziHeader make_pzi_header() {
  PziHeader h{};
  std::memcpy(h.data(), "PZI1", 4);
  return h;
}

PziMagic pzi_magic(std::span<const uint8_t> header) {
  if (header.size() < 4) return PziMagic::Other;
  if (std::memcmp(header.data(), "PZI1", 4) == 0) return PziMagic::Pzi1;
  if (std::memcmp(header.data(), "PZI0", 4) == 0) return PziMagic::Pzi0;
  return PziMagic::Other;
}

void encode_pzi_entry(const PziEntry& e, uint8_t* out) {
  put_u32le(out, e.offset);
  // The signed fields are written as their bit pattern: a loop point of -1 becomes FF FF FF FF,
  // and decode_pzi_entry reads it back as -1.
  put_u32le(out + 4, static_cast<uint32_t>(e.length));
  put_u32le(out + 8, static_cast<uint32_t>(e.loop_start));
  put_u32le(out + 12, static_cast<uint32_t>(e.loop_end));
  put_u16le(out + 16, e.rate);
}

PziEntry decode_pzi_entry(const uint8_t* in) {
  PziEntry e;
  e.offset = get_u32le(in);
  e.length = get_i32le(in + 4);
  e.loop_start = get_i32le(in + 8);
  e.loop_end = get_i32le(in + 12);
  e.rate = get_u16le(in + 16);
  return e;
}

std::vector<uint8_t> serialize_pzi_table(const PziTable& table) {
  std::vector<uint8_t> out(kPziDataStart, 0);
  std::memcpy(out.data(), table.header.data(), table.header.size());
  for (int n = 0; n < kPziTones; ++n) {
    encode_pzi_entry(table.entries[static_cast<size_t>(n)],
                     out.data() + kPziHeaderSize + kPziEntrySize * n);
  }
  return out;
}

PziRead read_pzi_table(const ByteSource& source) {
  PziRead result;
  if (source.size() < kPziDataStart) {
    result.check = PziCheck::TooShort;
    return result;
  }
  uint8_t raw[kPziDataStart];
  if (!source.read_exact(0, raw, kPziDataStart)) {
    result.check = PziCheck::ReadError;
    return result;
  }
  std::memcpy(result.table.header.data(), raw, kPziHeaderSize);
  for (int n = 0; n < kPziTones; ++n) {
    result.table.entries[static_cast<size_t>(n)] =
        decode_pzi_entry(raw + kPziHeaderSize + kPziEntrySize * n);
  }
  // The entries are filled in either way, for readers that take other magics.
  result.magic_ok = pzi_magic(result.table.header) == PziMagic::Pzi1;
  // The checks come in the header's order: size first, then the read, then the magic; only a table
  // that begins PZI1 is Ok.
  result.check = result.magic_ok ? PziCheck::Ok : PziCheck::NotPzi1;
  return result;
}

}  // namespace formats
