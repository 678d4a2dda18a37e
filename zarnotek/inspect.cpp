/*
 * Checks a PZI bank and prints its tone table. inspect_pzi_bank opens the file as a recorded load
 * and passes it, as a byte source, to report_pzi_bank. report_pzi_bank validates the header
 * through check_pzi_bank, requires the listed tones' data to fit, then writes the report to
 * standard output. check_pzi_bank and open_pzi_bank also serve pzi2p86, and error and progress
 * lines go to standard error.
 */
#include "zarnotek/inspect.h"

#include <cstdio>
#include <string>

#include "zarnotek/load.h"
#include "zarnotek/path_split.h"

namespace zarnotek {

using formats::kPziTones;
using formats::PziEntry;
using tools::Outcome;
using tools::say_err;
using tools::say_out;

std::string format_grouped(int32_t n) {
  // Widened to 64 bits so that negating the most negative int32 cannot overflow.
  const int64_t m = n < 0 ? -static_cast<int64_t>(n) : n;
  const int64_t groups[3] = {(m / 1000000) % 1000, (m / 1000) % 1000, m % 1000};
  const int64_t billions = m / 1000000000;
  std::string text;
  auto append = [&](const char* fmt, int64_t v) {
    text += tools::format(fmt, static_cast<long long>(v));
  };
  if (n < 0) text += "-";
  bool written = false;
  if (billions > 0) {
    append("%lld,", billions);
    written = true;
  }
  // Leading groups that are zero are dropped until one is written; after that each group is padded
  // to three digits. For 1234567 the groups are 1, 234 and 567, giving 1,234,567; for -1234 the
  // result is -1,234.
  for (int i = 0; i < 2; ++i) {
    if (written) {
      append("%03lld,", groups[i]);
    } else if (groups[i] > 0) {
      append("%lld,", groups[i]);
      written = true;
    }
  }
  // The last group is always printed, so 0 gives 0.
  append(written ? "%03lld" : "%lld", groups[2]);
  return text;
}

namespace {

constexpr const char* kSeparator = " ---  -------- -------- -------- -------- -------- --------\n";

std::string tone_row(int n, const PziEntry& e) {
  const int32_t offset = static_cast<int32_t>(e.offset);
  // The position in the file is the entry's offset plus the data start, shown in hex.
  const uint32_t position = e.offset + static_cast<uint32_t>(formats::kPziDataStart);
  // A loop start of -1 means no loop: both loop columns show a dash.
  if (e.loop_start == -1) {
    return tools::format(" %3d  %5d Hz %8d        -        - %8d %08X\n", n, e.rate, e.length,
                         offset, position);
  }
  return tools::format(" %3d  %5d Hz %8d %8d %8d %8d %08X\n", n, e.rate, e.length, e.loop_start,
                       e.loop_end, offset, position);
}

}  // namespace

bool open_pzi_bank(const char* path, BufferRegistry& registry, tools::InputFile& file) {
  if (open_loaded(path, registry, file)) return true;
  say_err("E [INSPECT] ERROR, cannot read File [%s].\n", path);
  return false;
}

std::optional<formats::PziTable> check_pzi_bank(const formats::ByteSource& bank) {
  const formats::PziRead read = formats::read_pzi_table(bank);
  switch (read.check) {
    case formats::PziCheck::Ok:
      return read.table;
    case formats::PziCheck::TooShort:
      say_err("E [INSPECT] too small PZI, %d bytes.\n", static_cast<int32_t>(bank.size()));
      break;
    case formats::PziCheck::NotPzi1:
      say_err("E [INSPECT] not PZI1.\n");
      break;
    case formats::PziCheck::ReadError:
      say_err("E [%s] File read error.\n", kLoadTag);
      break;
  }
  return std::nullopt;
}

Outcome inspect_pzi_bank(const char* path, BufferRegistry& registry) {
  say_err("- [INSPECT] start inspect [%s].\n", path);
  tools::InputFile file;
  if (!open_pzi_bank(path, registry, file)) return Outcome::failed(-1);
  return report_pzi_bank(path, file);
}

Outcome report_pzi_bank(const char* path, const formats::ByteSource& bank) {
  const std::optional<formats::PziTable> table = check_pzi_bank(bank);
  if (!table) return Outcome::failed(-1);
  int32_t present = 0;
  int64_t sum = 0;
  for (const PziEntry& e : table->entries) {
    if (!formats::pzi_tone_listed(e)) continue;
    ++present;
    sum += e.length;
  }
  // The listed tones' lengths are summed in 64 bits; the bank must reach the data start plus that
  // sum.
  const int64_t needed = formats::kPziDataStart + sum;
  if (bank.size() < needed) {
    say_err("E [INSPECT] too short PZI, need %lld bytes.\n", static_cast<long long>(needed));
    return Outcome::failed(-1);
  }
  const PathParts parts = split_path(path);
  std::string report = tools::format("C [INSPECT]    FileName : %s%s\n", parts.base.c_str(),
                                     parts.extension.c_str());
  say_out("%s", report.c_str());
  say_out("C [INSPECT]    FileSize : %s bytes\n",
          format_grouped(static_cast<int32_t>(bank.size())).c_str());
  say_out("C [INSPECT]    PCMFiles : %d\n", present);
  std::string rows = "\n  @     Freq.    size    Lstart    Lend    offset   PZIPos.\n";
  rows += kSeparator;
  // A separator closes each run of listed tones, and starting as true avoids a second separator
  // right below the header's. With tones 0, 1 and 5 listed, the output is rows 0 and 1, a
  // separator, row 5, then a closing separator.
  bool separated = true;
  for (int n = 0; n < kPziTones; ++n) {
    const PziEntry& e = table->entries[static_cast<size_t>(n)];
    if (formats::pzi_tone_listed(e)) {
      rows += tone_row(n, e);
      separated = false;
    } else if (!separated) {
      rows += kSeparator;
      separated = true;
    }
  }
  if (!separated) rows += kSeparator;
  rows += "\n";
  tools::emit(tools::Stream::Out, rows);
  say_err("C [INSPECT] FormatCheck : OK\n");
  return Outcome::done();
}

}  // namespace zarnotek
