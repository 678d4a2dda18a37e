/*
 * Turns the PZI list text into a BankList. read_bank_list loads the file into a registry-held
 * buffer, and parse_bank_list walks it line by line, choosing by the first character. A * line
 * starts the next bank, built by parse_bank_line; other lines fill the current bank through
 * parse_tone_line. Names point into the list text, which is cut in place, so that buffer must
 * outlive the banks.
 */
#include "zarnotek/bank_list.h"

#include <new>

#include "common/listlex.h"
#include "common/messages.h"
#include "zarnotek/load.h"

namespace zarnotek {

using formats::kPziTones;
using tools::FieldTable;
using tools::read_list_number;
using tools::say_err;

std::optional<BankList> read_bank_list(const char* path, BufferRegistry& registry) {
  uint8_t* data = nullptr;
  if (load_tracked(path, registry, &data) < 0) return std::nullopt;
  return parse_bank_list(reinterpret_cast<char*>(data), registry);
}

BankList parse_bank_list(char* text, BufferRegistry& registry) {
  BankList list;
  char* pos = text;
  int bank = -1;
  while (*pos != '\0') {
    char* next;
    switch (*pos) {
      // Bare line ends are skipped without advancing list_line_no.
      case '\r':
      case '\n':
        ++pos;
        continue;
      case '*':
        ++bank;
        // The 17th * line stops parsing; the first 16 banks are kept and the rest of the list is
        // ignored.
        if (bank == kMaxBanks) {
          say_err("W [LIST] too many PZIs, output %d PZIs.\n", kMaxBanks);
          list.banks = kMaxBanks;
          return list;
        }
        next = parse_bank_line(pos, bank, list, registry);
        break;
      case ';':
        next = tools::skip_line(pos);
        break;
      default:
        // A tone line before any * line has no bank to go to.
        if (bank < 0) {
          say_err("W [LIST] undefined PZI name, line.%d.\n", list.list_line_no);
          list.banks = -1;
          return list;
        }
        next = parse_tone_line(pos, bank, list);
        break;
    }
    if (next == nullptr) {
      list.banks = -1;
      return list;
    }
    list.list_line_no += 1;
    pos = next;
  }
  list.banks = bank + 1;
  return list;
}

namespace {

// Cuts the line; false (after the message) unless field 2 is present and set.
bool split_checked(char* line, char** next, FieldTable& table, const BankList& list) {
  *next = tools::split_fields(line, table);
  if (table.count < 2 || table.field[1][0] == '\0') {
    say_err("E [LXI] invalid format in line.%d.\n", list.list_line_no);
    return false;
  }
  return true;
}

}  // namespace

char* parse_bank_line(char* line, int bank, BankList& list, BufferRegistry& registry) {
  char* next;
  FieldTable table;
  if (!split_checked(line, &next, table, list)) return nullptr;
  void* memory = registry.apmalloc(sizeof(PziBank));
  if (memory == nullptr) {
    say_err("E [LXI] out of memory in line.%d.\n", list.list_line_no);
    return nullptr;
  }
  // Placement new with {} zero-fills every field before the header, name and shift are set.
  PziBank* d = new (memory) PziBank{};
  d->table.header = formats::make_pzi_header();
  d->pzi_filename = table.field[1];
  d->shift = table.count >= 3 ? read_list_number(table.field[2]) : 0;
  list.pzi_banks[static_cast<size_t>(bank)] = d;
  return next;
}

char* parse_tone_line(char* line, int bank, BankList& list) {
  char* next;
  FieldTable table;
  if (!split_checked(line, &next, table, list)) return nullptr;
  PziBank* d = list.pzi_banks[static_cast<size_t>(bank)];
  // Done in 64 bits. With shift 10, tone 12 gives index 2, and tone 5 gives -3, which is refused.
  const int64_t index = static_cast<int64_t>(read_list_number(table.field[0])) - d->shift;
  if (index < 0 || index >= kPziTones) {
    say_err("E [LXI] invalid ToneNo in line.%d.\n", list.list_line_no);
    return nullptr;
  }
  d->filename[index] = table.field[1];
  formats::PziEntry& e = d->table.entries[static_cast<size_t>(index)];
  // Without field 3 the rate stays zero. Loop points need fields 4 and 5, otherwise both become
  // -1.
  if (table.count >= 3) e.rate = static_cast<uint16_t>(read_list_number(table.field[2]));
  if (table.count >= 5) {
    e.loop_start = read_list_number(table.field[3]);
    e.loop_end = read_list_number(table.field[4]);
  } else {
    e.loop_start = -1;
    e.loop_end = -1;
  }
  // Counted per line, so a tone given twice counts twice even though its later line replaces the
  // first.
  list.pcm_file_count += 1;
  return next;
}

}  // namespace zarnotek
