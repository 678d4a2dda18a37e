// The PVI and PPS table readers and the PPS content check on arbitrary
// bytes. The source fails on any request outside the input, so a read past
// the end shows up as a crash, not as a quiet short read; what the readers
// give back is checked against the bytes themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "formats/byte_source.h"
#include "formats/pps.h"
#include "formats/pvi.h"
#include "fuzz/harness.h"

namespace {

bool same_bytes(const std::vector<uint8_t>& written, const uint8_t* data, int64_t count) {
  return static_cast<int64_t>(written.size()) == count &&
         std::memcmp(written.data(), data, static_cast<size_t>(count)) == 0;
}

void check_pvi(const formats::ByteSource& source, const uint8_t* data, int64_t size) {
  const formats::PviRead read = formats::read_pvi_table(source);
  if (size < formats::kPviDataStart) {
    if (read.check != formats::PviCheck::TooShort || read.magic_ok) abort();
    return;
  }
  if (read.check != formats::PviCheck::Ok) abort();
  if (read.magic_ok != formats::pvi_has_magic({data, 4})) abort();
  // The writer gives back the bytes the reader took.
  if (!same_bytes(formats::serialize_pvi_table(read.table), data, formats::kPviDataStart)) abort();
  for (const formats::PviEntry& e : read.table.entries) {
    // Whole blocks, counted without wrapping at 16 bits.
    const int64_t bytes = formats::pvi_entry_bytes(e);
    const int64_t blocks = int64_t{e.end} - int64_t{e.start} + 1;
    if (bytes % formats::kPviBlockSize != 0 || bytes / formats::kPviBlockSize != blocks) abort();
    if (bytes > formats::kPviMaxData || bytes <= -formats::kPviMaxData) abort();
    const int64_t from = formats::pvi_block_offset(e.start);
    if (from < formats::kPviDataStart) abort();
    if (bytes > 0 && from + bytes > formats::kPviDataStart + formats::kPviMaxData) abort();
  }
  const uint16_t step = read.table.header.delta_n;
  if (step != 0 && formats::pvi_delta_n_for(formats::pvi_rate(step)) != step) abort();
}

void check_pps(const formats::ByteSource& source, const uint8_t* data, int64_t size) {
  const formats::PpsRead read = formats::read_pps_table(source);
  if (size < formats::kPpsDataStart) {
    if (read.check != formats::PpsCheck::TooShort) abort();
    return;
  }
  if (read.check != formats::PpsCheck::Ok) abort();
  if (!same_bytes(formats::serialize_pps_table(read.table), data, formats::kPpsDataStart)) abort();
  // Nothing fits in a file no larger than the table's start.
  if (formats::pps_content_matches(read.table, formats::kPpsDataStart - 1)) abort();
  if (!formats::pps_content_matches(read.table, size)) return;

  // A table taken for a bank has every entry in use inside the file, in
  // order, at rates above 0; its bytes can be read.
  int64_t previous_end = formats::kPpsDataStart;
  int used = 0;
  for (const formats::PpsEntry& e : read.table.entries) {
    if (!formats::pps_entry_used(e)) continue;
    ++used;
    const int64_t from = e.offset;
    const int64_t to = from + e.length;
    if (from < formats::kPpsDataStart || from < previous_end || to > size) abort();
    if (!(formats::pps_rate(e.tone) > 0.0)) abort();
    previous_end = to;
    if (e.length == 0) continue;
    uint8_t ends[2];
    if (!source.read_exact(from, ends, 1) || !source.read_exact(to - 1, ends + 1, 1)) abort();
    for (uint8_t b : ends) {
      for (int nibble : {b >> 4, b & 15}) {
        const int level = formats::pps_played_level(nibble, e.volume);
        if (level < 0 || level > nibble) abort();
        if (formats::pps_level_for(formats::pps_amplitude(level)) != level) abort();
      }
    }
  }
  if (used == 0) abort();
  // A larger file holds the same entries.
  if (!formats::pps_content_matches(read.table, size + 1) ||
      !formats::pps_content_matches(read.table, std::numeric_limits<int64_t>::max())) {
    abort();
  }
}

// The rate and level pickers on any double, NaN and infinities among them.
void check_pickers(const uint8_t* data, size_t size) {
  if (size < sizeof(double)) return;
  double value;
  std::memcpy(&value, data + size - sizeof(double), sizeof(double));
  const uint16_t step = formats::pvi_delta_n_for(value);
  if (step < 1) abort();
  const int level = formats::pps_level_for(value);
  if (level < 0 || level >= formats::kPpsLevels) abort();
}

// Placing a tone of the input's choosing after a block of its choosing:
// the next block comes back counted wide, the entry as its low 16 bits.
void check_placing(const uint8_t* data, size_t size) {
  if (size < 5) return;
  const int64_t blocks = 1 + (data[0] | (data[1] << 8));
  const int64_t next = (data[2] | (data[3] << 8)) + ((data[4] & 1) ? 65536 : 0);
  const int n = data[4] >> 1;
  formats::PviTable table;
  const int64_t after =
      formats::place_pvi_entry(table, n, blocks * formats::kPviBlockSize + (data[4] >> 7), next);
  if (after != next + blocks) abort();
  const formats::PviEntry& e = table.entries[static_cast<size_t>(n)];
  if (e.start != static_cast<uint16_t>(next) || e.end != static_cast<uint16_t>(after - 1)) abort();
  for (int other = 0; other < formats::kPviEntries; ++other) {
    if (other != n && formats::pvi_entry_used(table.entries[static_cast<size_t>(other)])) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const testing_support::StrictSource source(data, size, fuzzing::abort_on_fault);
  const int64_t file_size = static_cast<int64_t>(size);
  check_pvi(source, data, file_size);
  check_pps(source, data, file_size);
  check_pickers(data, size);
  check_placing(data, size);
  return 0;
}
