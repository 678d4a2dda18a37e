/*
 * Opens a bank and prints its table: the file size, the size implied by the next-address word
 * (with a warning when the two differ), and one row per used tone. show_ppc_bank takes any
 * ByteSource, so it can show a bank without opening a file itself.
 */
#include "felskaro/view.h"

#include <string>

#include "common/fileload.h"
#include "felskaro/ppc_list.h"
#include "formats/ppc.h"

namespace felskaro {

using tools::Outcome;
using tools::say_out;

Outcome view_ppc_bank(const char* path) {
  tools::InputFile file;
  if (!tools::open_input(path, kLoadTag, file)) {
    say_out("E [VIEW] ERROR, cannot read File [%s].\n", path);
    return Outcome::failed(-1);
  }
  return show_ppc_bank(path, file);
}

Outcome show_ppc_bank(const char* path, const formats::ByteSource& bank) {
  const formats::PpcRead read = formats::read_ppc_table(bank);
  if (read.check == formats::PpcCheck::TooShort) {
    say_out("E [VIEW] ERROR, too short File [%s].\n", path);
    return Outcome::failed(-2);
  }
  if (read.check != formats::PpcCheck::Ok) {
    tools::say_err("E [%s] File read error.\n", kLoadTag);
    say_out("E [VIEW] ERROR, cannot read File [%s].\n", path);
    return Outcome::failed(-1);
  }
  const auto size = static_cast<int32_t>(bank.size());
  say_out("  [VIEW] PPC FileSize : %d bytes\n", size);
  const uint16_t w = read.table.next_address;
  const int32_t implied = formats::ppc_address_to_offset(w);
  say_out("  [VIEW] PPC     0x1E : %04X (%d*32-160=%d)\n", w, w, implied);
  if (implied != size) say_out("W [VIEW] BAD Filesize(0x1E)\n");
  // The rows are collected into one string and sent out by a single emit call after the loop.
  std::string table = "  [VIEW]            @ : strt  end  offset    size  /32\n";
  for (int n = 0; n < formats::kPpcElements; ++n) {
    const formats::PpcEntry e = read.table.entries[static_cast<size_t>(n)];
    // Entries with start 0 are unused and get no row.
    if (e.start == 0) continue;
    const int32_t offset = formats::ppc_address_to_offset(e.start);
    const int32_t bytes = formats::ppc_element_size(e);
    table += tools::format("  [VIEW] PCM Tone %3d : %04X %04X %7d %7d %4d\n", n, e.start, e.end,
                           offset, bytes, bytes / formats::kPpcBlockSize);
  }
  tools::emit(tools::Stream::Out, table);
  return Outcome::done();
}

}  // namespace felskaro
