/*
 * Finds chunks in a RIFF WAVE file, reads from them the format fields and the data position a PZI
 * bank uses, classifies those fields by the bank's tests, and writes a 44-byte PCM header.
 * parse_wave_format searches first for "fmt " and then for "data"; each search checks the RIFF
 * header again and walks the chunks from byte 12.
 */
#include "formats/wave.h"

#include <algorithm>
#include <cstring>

#include "formats/byteio.h"

namespace formats {

namespace {

// Reads at most 12 bytes. Example: an 8-byte file that begins "RIFF" passes the first test and is
// NotWave; an empty file reads nothing and is NotRiff.
RiffCheck check_riff_header(const ByteSource& file, uint32_t* riff_size) {
  uint8_t head[12] = {};
  const int64_t want = std::min<int64_t>(12, file.size());
  const int64_t got = want > 0 ? file.read_at(0, head, want) : 0;
  if (got < want) return RiffCheck::ReadError;
  if (got < 4 || std::memcmp(head, "RIFF", 4) != 0) return RiffCheck::NotRiff;
  if (got < 12 || std::memcmp(head + 8, "WAVE", 4) != 0) return RiffCheck::NotWave;
  *riff_size = get_u32le(head + 4);
  return RiffCheck::Ok;
}

}  // namespace

ChunkFind find_riff_chunk(const ByteSource& file, const char (&name)[5], ChunkWalk walk) {
  ChunkFind result;
  uint32_t riff_size = 0;
  result.riff = check_riff_header(file, &riff_size);
  if (result.riff != RiffCheck::Ok) return result;
  const uint64_t size = static_cast<uint64_t>(file.size());
  const uint64_t bound = riff_size;
  uint64_t pos = 12;
  while (pos < bound) {
    // Ending the walk here, or at the test below, leaves riff Ok and position -1: not found, not
    // an error.
    if (pos + 8 > size) return result;
    uint8_t header[8];
    if (!file.read_exact(static_cast<int64_t>(pos), header, 8)) {
      result.riff = RiffCheck::ReadError;
      return result;
    }
    const uint32_t chunk_size = get_u32le(header + 4);
    if (std::memcmp(header, name, 4) == 0) {
      result.position = static_cast<int64_t>(pos);
      result.size = chunk_size;
      return result;
    }
    // Example: a chunk of size 3 at byte 12 leads to byte 23 on the plain walk and to byte 24 on
    // the padded one.
    const uint64_t pad = walk == ChunkWalk::Padded ? (chunk_size & 1u) : 0;
    const uint64_t next = pos + 8 + chunk_size + pad;
    if (next > size) return result;
    pos = next;
  }
  return result;
}

ChunkFind find_wave_chunk(const ByteSource& file, const char (&name)[5]) {
  const ChunkFind plain = find_riff_chunk(file, name, ChunkWalk::Plain);
  // A failed RIFF check or a found chunk ends the search, so the padded walk runs only when the
  // plain walk found nothing in a WAVE file.
  if (plain.riff != RiffCheck::Ok || plain.found()) return plain;
  return find_riff_chunk(file, name, ChunkWalk::Padded);
}

WaveRead parse_wave_format(const ByteSource& file) {
  WaveRead result;
  const ChunkFind fmt = find_wave_chunk(file, "fmt ");
  switch (fmt.riff) {
    case RiffCheck::NotRiff:
      result.status = WaveStatus::NotRiff;
      return result;
    case RiffCheck::NotWave:
      result.status = WaveStatus::NotWave;
      return result;
    case RiffCheck::ReadError:
      result.status = WaveStatus::ReadError;
      return result;
    case RiffCheck::Ok:
      break;
  }
  if (!fmt.found()) {
    result.status = WaveStatus::NoFormatChunk;
    return result;
  }
  // The 16 bytes after the chunk header; what lies past the end reads as zero.
  uint8_t body[16] = {};
  // The 16 bytes are read whatever the chunk's size field says.
  const int64_t body_at = fmt.position + 8;
  const int64_t body_size = std::clamp<int64_t>(file.size() - body_at, 0, 16);
  // A failed read returns with status still ReadError; bytes 8 to 11 of the body are never
  // decoded.
  if (body_size > 0 && file.read_at(body_at, body, body_size) < 0) return result;
  WaveFormat& f = result.format;
  f.format_tag = get_u16le(body);
  f.channels = get_u16le(body + 2);
  f.sample_rate = get_u32le(body + 4);
  f.block_align = get_u16le(body + 12);
  f.bits_per_sample = get_u16le(body + 14);
  const ChunkFind data = find_wave_chunk(file, "data");
  if (data.riff == RiffCheck::ReadError) return result;
  if (!data.found()) {
    result.status = WaveStatus::NoDataChunk;
    return result;
  }
  f.data_size = data.size;
  f.data_offset = data.position + 8;
  // Never below 0: a found chunk header lies wholly inside the file, so data_offset is at most the
  // file's size.
  f.data_available = file.size() - f.data_offset;
  result.status = WaveStatus::Ok;
  return result;
}

WaveCheck classify_wave_format(const WaveFormat& f) {
  // Read as signed, as the bank's tests do: a tag of 0xFFFE reads as -2 and passes the tag test,
  // while 2 channels fail with value 2.
  const auto tag = static_cast<int16_t>(f.format_tag);
  const auto channels = static_cast<int16_t>(f.channels);
  const auto rate = static_cast<int32_t>(f.sample_rate);
  const auto bits = static_cast<int16_t>(f.bits_per_sample);
  const auto align = static_cast<int16_t>(f.block_align);
  if (tag > 1) return {WaveFault::FormatTag, tag};
  if (channels > 1) return {WaveFault::Channels, channels};
  if (rate > 65535) return {WaveFault::Rate, rate};
  if (bits != 8) return {WaveFault::Bits, bits};
  if (align > 1) return {WaveFault::BlockAlign, align};
  return {};
}

std::vector<uint8_t> make_wave_header(uint32_t rate, uint16_t channels, uint16_t bits,
                                      uint32_t data_bytes) {
  std::vector<uint8_t> h(44, 0);
  const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
  // The pad byte counts in the RIFF size though the header does not hold it: 101 data bytes give
  // 36 + 101 + 1 = 138.
  const uint64_t riff = 36 + static_cast<uint64_t>(data_bytes) + (data_bytes & 1u);
  std::memcpy(h.data(), "RIFF", 4);
  put_u32le(h.data() + 4, static_cast<uint32_t>(riff));
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32le(h.data() + 16, 16);
  put_u16le(h.data() + 20, 1);
  put_u16le(h.data() + 22, channels);
  put_u32le(h.data() + 24, rate);
  put_u32le(h.data() + 28, static_cast<uint32_t>(static_cast<uint64_t>(rate) * align));
  put_u16le(h.data() + 32, align);
  put_u16le(h.data() + 34, bits);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32le(h.data() + 40, data_bytes);
  return h;
}

}  // namespace formats
