/*
 * Holds the PPS format's numeric rules: the rate of a tone byte, and a level's amplitude and the
 * level nearest an amplitude. It also holds the 0x54-byte entry table: it writes the table, reads
 * it with no magic to check, and judges from the entries alone whether a file looks like a PPS
 * bank.
 */
#include "formats/pps.h"

#include <cmath>

#include "formats/byteio.h"

namespace formats {

// Tone 0 gives 225 / 225 * 16000 = 16000 Hz, and tone 31 wraps 225 + 31 to 0, giving 0 Hz.
double pps_rate(uint8_t tone) { return 16000.0 * ((225 + tone) % 256) / 225.0; }

double pps_amplitude(int level) {
  if (level <= 0) return 0.0;
  if (level > 15) level = 15;
  return std::exp2((level - 15) / 2.0);
}

int pps_level_for(double amplitude) {
  int best = 0;
  // Level 0 is the first candidate and only a strictly smaller error replaces it, so ties go to
  // the lower level: 0.6 lies 0.1 from level 13 (0.5), which wins.
  double best_error = std::fabs(amplitude);
  for (int level = 1; level < kPpsLevels; ++level) {
    const double error = std::fabs(amplitude - pps_amplitude(level));
    if (error < best_error) {
      best = level;
      best_error = error;
    }
  }
  return best;
}

std::vector<uint8_t> serialize_pps_table(const PpsTable& table) {
  std::vector<uint8_t> out(kPpsDataStart, 0);
  for (int n = 0; n < kPpsEntries; ++n) {
    const PpsEntry& e = table.entries[static_cast<size_t>(n)];
    uint8_t* p = out.data() + kPpsEntrySize * n;
    put_u16le(p, e.offset);
    put_u16le(p + 2, e.length);
    p[4] = e.tone;
    p[5] = e.volume;
  }
  return out;
}

bool pps_content_matches(const PpsTable& table, int64_t file_size) {
  // Starting at 0x54 makes the first entry in use begin at or after the data, and each later entry
  // in use is checked against the one before it, in table order.
  int64_t previous_end = kPpsDataStart;
  bool any = false;
  for (const PpsEntry& e : table.entries) {
    if (!pps_entry_used(e)) continue;
    const int64_t end = int64_t{e.offset} + e.length;
    if (e.length == 0 || e.offset < previous_end || end > file_size || pps_rate(e.tone) == 0.0) {
      return false;
    }
    previous_end = end;
    any = true;
  }
  return any;
}

PpsRead read_pps_table(const ByteSource& source) {
  PpsRead result;
  if (source.size() < kPpsDataStart) {
    result.check = PpsCheck::TooShort;
    return result;
  }
  uint8_t raw[kPpsDataStart];
  if (!source.read_exact(0, raw, kPpsDataStart)) return result;
  for (int n = 0; n < kPpsEntries; ++n) {
    const uint8_t* p = raw + kPpsEntrySize * n;
    result.table.entries[static_cast<size_t>(n)] = {get_u16le(p), get_u16le(p + 2), p[4], p[5]};
  }
  result.check = PpsCheck::Ok;
  return result;
}

}  // namespace formats
