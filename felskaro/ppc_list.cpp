/*
 * Parses felskaro's tab-separated list in place and turns each tone line into a source: a whole
 * raw ADPCM file, or an element of another PPC bank. resolve_ppc_list first records the output
 * name and the source names, then resolves the sources in tone order and places each one in the
 * layout. Bank files are opened through a shared SourceBanks map. The field pointers point into
 * the list text, so that text must outlive the sources and the returned name.
 */
#include "felskaro/ppc_list.h"

#include <cstring>

#include "common/fileload.h"
#include "common/listlex.h"
#include "common/messages.h"

namespace felskaro {

using formats::kPpcElements;
using tools::say_err;
using tools::say_out;

// A TAB beyond the max-th field is still zeroed, so the text after it is cut off: "1\tA.PPC\t2\tx"
// with max 3 yields "1", "A.PPC", "2" and drops x.
char* split_line(char* line, char** fields, int max) {
  for (int i = 0; i < max; ++i) fields[i] = nullptr;
  fields[0] = line;
  int tabs = 0;
  char* p = line;
  while (*p != '\0' && *p != '\n') {
    if (*p == '\t') {
      *p = '\0';
      ++tabs;
      if (tabs < max) fields[tabs] = p + 1;
    }
    ++p;
  }
  // A line that ends at the terminator returns the terminator itself, which stops the caller's
  // loop.
  if (*p == '\n') {
    *p = '\0';
    return p + 1;
  }
  return p;
}

int32_t find_ppc_element(const char* path, int32_t e, int32_t* offset, int32_t* size,
                         SourceBanks& banks, std::shared_ptr<tools::InputFile>* opened) {
  // Each bank path is opened and its table read only once; later tones reuse the cached file and
  // read result, but the checks below run again for each tone.
  auto known = banks.find(path);
  if (known == banks.end()) {
    auto file = std::make_shared<tools::InputFile>();
    if (!tools::open_input(path, kLoadTag, *file)) {
      say_out("E [LINK] ERROR, cannot read File [%s].\n", path);
      return -1;
    }
    const formats::PpcRead read = formats::read_ppc_table(*file);
    known = banks.emplace(path, SourceBank{std::move(file), read}).first;
  }
  const tools::InputFile& file = *known->second.file;
  const formats::PpcRead& read = known->second.read;
  if (read.check == formats::PpcCheck::TooShort) {
    say_out("E [LINK] ERROR, too short File [%s].\n", path);
    return -2;
  }
  if (read.check != formats::PpcCheck::Ok) {
    say_err("E [%s] File read error.\n", kLoadTag);
    say_out("E [LINK] ERROR, cannot read File [%s].\n", path);
    return -1;
  }
  // A size mismatch with the table's next address only warns; the element is still used.
  if (!formats::ppc_size_consistent(read.table.next_address, file.size())) {
    say_out("W [LINK] BAD Filesize(0x1E) [%s]\n", path);
  }
  // An element number out of range is treated like an empty entry and reported as not found (-4).
  const formats::PpcEntry entry = (e >= 0 && e < kPpcElements)
                                      ? read.table.entries[static_cast<size_t>(e)]
                                      : formats::PpcEntry{};
  if (entry.start == 0) {
    say_out("E [LINK] NOT FOUND PPC-Element [%s/@%d]\n", path, e);
    return -4;
  }
  // An element must start in the data area and lie wholly inside the file.
  const int32_t element_offset = formats::ppc_address_to_offset(entry.start);
  const int32_t element_size = formats::ppc_element_size(entry);
  // The sum is taken in 64 bits so it cannot overflow; offset 1000 with size 200 fails against a
  // 1100-byte file.
  if (entry.start < formats::kPpcFirstAddress || element_size < 0 ||
      static_cast<int64_t>(element_offset) + element_size > file.size()) {
    say_out("E [LINK] BAD PPC-Format [%s]\n", path);
    return -3;
  }
  *offset = element_offset;
  *size = element_size;
  *opened = known->second.file;
  return 0;
}

namespace {

bool names_ppc_bank(const char* name) {
  const size_t n = std::strlen(name);
  return n >= 4 && std::memcmp(name + n - 4, ".PPC", 4) == 0;
}

// Handles one tone line; false after the message.
bool read_tone_line(char** fields, int32_t line, PpcSourceTable& sources) {
  const int32_t n = tools::read_list_number(fields[0]);
  if (n < 0 || n >= kPpcElements) {
    say_out("E [FELSKARO] BAD @-Number, line.%d\n", line);
    return false;
  }
  if (fields[1] == nullptr || fields[1][0] == '\0') {
    say_out("E [FELSKARO] NO PCM-Filename, line.%d.\n", line);
    return false;
  }
  // A later line for the same tone overwrites this tone's source name.
  PpcSource& s = sources[static_cast<size_t>(n)];
  s.source_name = fields[1];
  if (fields[2] != nullptr) s.element_number = tools::read_list_number(fields[2]);
  say_out("  [FELSKARO] tone:%3d [%s/%3d]\n", n, s.source_name, s.element_number);
  return true;
}

// Offset and size of one source; false after the message.
bool resolve_source(PpcSource& s, SourceBanks& banks) {
  if (names_ppc_bank(s.source_name)) {
    return find_ppc_element(s.source_name, s.element_number, &s.offset, &s.size, banks, &s.file) ==
           0;
  }
  s.offset = 0;
  s.file = std::make_shared<tools::InputFile>();
  s.size = tools::probe_file_size(s.source_name, *s.file);
  if (s.size < 0) {
    say_out("E [FELSKARO] NOT FOUND [%s].\n", s.source_name);
    return false;
  }
  if (s.size % formats::kPpcBlockSize != 0) {
    say_out("E [FELSKARO] BAD PCMSize(32), [%s/%d]\n", s.source_name, s.size);
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<char>> load_ppc_list(const char* path) {
  std::optional<std::vector<char>> text = tools::load_text_file(path);
  if (!text) say_out("E [FELSKARO] LXI NOT FOUND [%s]\n", path);
  return text;
}

const char* resolve_ppc_list(char* text, formats::PpcLayout* result, PpcSourceTable& sources) {
  char* pos = text;
  int32_t line = 0;
  const char* output = nullptr;
  while (*pos != '\0') {
    char* fields[3];
    pos = split_line(pos, fields, 3);
    const char* first = fields[0];
    // Line numbers count every line from 0, blank and comment lines included.
    if (first[0] == '\0' || first[0] == ';') {
      // skipped
    } else if (std::strcmp(first, "*") == 0) {
      output = fields[1];
      say_out("  [FELSKARO] PPC-Filename [%s]\n", output != nullptr ? output : "(null)");
    } else if (!read_tone_line(fields, line, sources)) {
      return nullptr;
    }
    line += 1;
  }
  // Checked only after all lines, so the last * line wins and tone lines may come before it.
  if (output == nullptr || output[0] == '\0') {
    say_out("E [FELSKARO] ERROR, PPC-Filename not found.\n");
    return nullptr;
  }
  formats::PpcLayout layout;
  SourceBanks banks;
  // Sources are resolved in tone order, not list order, so the lowest failing tone number is the
  // one reported.
  for (int n = 0; n < kPpcElements; ++n) {
    PpcSource& s = sources[static_cast<size_t>(n)];
    if (s.source_name == nullptr) continue;
    if (!resolve_source(s, banks)) return nullptr;
    formats::place_ppc_element(layout, n, s.size);
  }
  if (layout.file_size > formats::kPpcMaxBankSize) {
    say_err("E [FELSKARO] TOO Large PPC-File, %lld bytes\n",
            static_cast<long long>(layout.file_size));
    return nullptr;
  }
  *result = layout;
  return output;
}

}  // namespace felskaro
