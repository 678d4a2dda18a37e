/*
 * Writes and reads the PPC bank's 1056-byte header and element table. place_ppc_element is called
 * once per tone in ascending order, and each call takes the next free block address and grows
 * file_size. serialize_ppc_table then derives the header's next_address from that file_size.
 * read_ppc_table decodes the same bytes and reports a wrong magic only through magic_ok.
 */
#include "formats/ppc.h"

#include <cstring>

#include "formats/byteio.h"

namespace formats {

PpcHeader build_ppc_header(int64_t file_size) {
  PpcHeader header{};
  std::memcpy(header.data(), kPpcMagic, sizeof kPpcMagic);
  // An empty bank of 1056 bytes gets (1056 + 160) / 32 = 38, the first data address.
  put_u16le(header.data() + 30, ppc_next_address_for(file_size));
  return header;
}

bool ppc_has_magic(std::span<const uint8_t> header) {
  return header.size() >= sizeof kPpcMagic &&
         std::memcmp(header.data(), kPpcMagic, sizeof kPpcMagic) == 0;
}

void place_ppc_element(PpcLayout& layout, int n, int64_t bytes) {
  // Blocks round down while file_size grows by all of bytes: 96 bytes placed at address 38 give
  // start 38, end 40 and next_free 41, and 0 bytes give end 37.
  const uint16_t blocks = static_cast<uint16_t>(bytes / kPpcBlockSize);
  PpcEntry& e = layout.entries[static_cast<size_t>(n)];
  e.start = layout.next_free;
  e.end = static_cast<uint16_t>(e.start + blocks - 1);
  layout.next_free = static_cast<uint16_t>(layout.next_free + blocks);
  layout.file_size += bytes;
}

std::vector<uint8_t> serialize_ppc_table(const PpcLayout& layout) {
  std::vector<uint8_t> table(kPpcTableEnd, 0);
  const PpcHeader header = build_ppc_header(layout.file_size);
  std::memcpy(table.data(), header.data(), header.size());
  for (int n = 0; n < kPpcElements; ++n) {
    uint8_t* p = table.data() + kPpcHeaderSize + 4 * n;
    put_u16le(p, layout.entries[static_cast<size_t>(n)].start);
    put_u16le(p + 2, layout.entries[static_cast<size_t>(n)].end);
  }
  return table;
}

PpcRead read_ppc_table(const ByteSource& source) {
  PpcRead result;
  if (source.size() < kPpcTableEnd) {
    result.check = PpcCheck::TooShort;
    return result;
  }
  uint8_t raw[kPpcTableEnd];
  if (!source.read_exact(0, raw, kPpcTableEnd)) return result;
  std::memcpy(result.table.header.data(), raw, kPpcHeaderSize);
  result.table.next_address = get_u16le(raw + 30);
  for (int n = 0; n < kPpcElements; ++n) {
    const uint8_t* p = raw + kPpcHeaderSize + 4 * n;
    result.table.entries[static_cast<size_t>(n)] = {get_u16le(p), get_u16le(p + 2)};
  }
  result.magic_ok = ppc_has_magic(result.table.header);
  result.check = PpcCheck::Ok;
  return result;
}

}  // namespace formats
