/*
 * Converts a PZI bank to P86. convert_pzi_to_p86 opens the input as a recorded load and hands it
 * to convert_pzi_bank. That function checks the header, plans the P86 layout, checks that the
 * input holds every converted tone's data, prints the placement table, derives the output name and
 * writes the file. write_p86_file emits the table and each tone's bytes re-signed as output
 * pieces, committing only when all were written. Bank errors are failures; open, read and write
 * errors are fatal.
 */
#include "zarnotek/pzi2p86.h"

#include <vector>

#include "common/output_writer.h"
#include "formats/byteio.h"
#include "formats/p86.h"
#include "zarnotek/inspect.h"

namespace zarnotek {

using formats::kPziTones;
using formats::PziEntry;
using tools::Outcome;
using tools::say_err;
using tools::say_out;

namespace {

// First converted tone whose data do not lie wholly inside the file, or -1.
int misplaced_tone(const formats::PziTable& table, int64_t size) {
  // Scans in tone order, so the lowest bad tone number is reported.
  for (int n = 0; n < kPziTones; ++n) {
    const PziEntry& e = table.entries[static_cast<size_t>(n)];
    if (formats::pzi_tone_converted(e) && !formats::pzi_tone_inside(e, size)) return n;
  }
  return -1;
}

// Writes the bank: header and table, then each converted tone as a
// re-signed copy of its own bytes (entries that share bytes each come out
// converted; tones whose bytes follow each other go as one copy).
Outcome write_p86_file(const std::string& name, const char* input, const formats::ByteSource& bank,
                       const formats::PziTable& pzi, const formats::P86Plan& plan) {
  tools::OutputWriter out;
  if (!out.open(name)) {
    say_err("E [PZI2P86] cannot open [%s]", name.c_str());
    return Outcome::fatal_exit(-1);
  }
  std::vector<tools::OutputPiece> pieces;
  pieces.push_back(tools::OutputPiece::of_bytes(formats::serialize_p86_table(plan)));
  for (const PziEntry& e : pzi.entries) {
    if (!formats::pzi_tone_converted(e)) continue;
    // Pieces follow tone order, each taking the tone's length from its position in the input.
    pieces.push_back(tools::OutputPiece::resigned(bank, formats::pzi_tone_position(e), e.length));
  }
  const tools::PieceFailure failure = out.write(pieces);
  // Input that ran out while copying is a read error of the input, reported under its own path.
  if (failure.kind == tools::PieceFailure::Kind::ShortSource) {
    say_err("E [PZI2P86] read error [%s]\n", input);
    return Outcome::fatal_exit(-1);
  }
  if (failure || !out.commit()) {
    say_err("E [PZI2P86] write error [%s]\n", name.c_str());
    return Outcome::fatal_exit(-1);
  }
  return Outcome::done();
}

}  // namespace

// Only '/' separates directories here. dir/bank.pzi gives dir/bank.P86, while dir/ab has a
// two-character file name and gives an empty string.
std::string p86_output_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  if (path.size() - leaf < 3) return std::string();
  std::string name = path;
  name.replace(name.size() - 3, 3, "P86");
  return name;
}

Outcome convert_pzi_to_p86(const char* path, BufferRegistry& registry) {
  say_err("- [PZI2P86] start convert [%s].\n", path);
  tools::InputFile file;
  if (!open_pzi_bank(path, registry, file)) return Outcome::failed(-1);
  return convert_pzi_bank(path, file);
}

Outcome convert_pzi_bank(const char* path, const formats::ByteSource& bank) {
  const std::optional<formats::PziTable> pzi = check_pzi_bank(bank);
  if (!pzi) return Outcome::failed(-1);
  const formats::P86Plan plan = formats::plan_p86_from_pzi(pzi->entries);
  // The plan's total less the P86 data start is the number of tone bytes it copies, and these must
  // follow the PZI data start in the input.
  const int64_t needed = formats::kPziDataStart + (plan.total - formats::kP86DataStart);
  if (bank.size() < needed) {
    say_err("E [INSPECT] too short PZI, need %lld bytes.\n", static_cast<long long>(needed));
    return Outcome::failed(-1);
  }
  const int bad = misplaced_tone(*pzi, bank.size());
  if (bad >= 0) {
    say_err("E [INSPECT] bad tone @%03d, data outside the file.\n", bad);
    return Outcome::failed(-1);
  }
  // The size cap is checked after the placement checks, so those errors are reported first.
  if (plan.total > formats::kP86MaxSize) {
    say_err("E [PZI2P86] too large P86, %lld bytes.\n", static_cast<long long>(plan.total));
    return Outcome::failed(-1);
  }
  std::string table = "       .PZI__________________   .P86_________\n";
  table += " No.    offset    size   rate   offset  size \n";
  // The table goes out before the output name is checked, so it is printed even when the name is
  // then rejected.
  for (int n = 0; n < kPziTones; ++n) {
    const PziEntry& e = pzi->entries[static_cast<size_t>(n)];
    if (!formats::pzi_tone_converted(e)) continue;
    const formats::P86Slot& s = plan.slots[static_cast<size_t>(n)];
    table += tools::format("@%03d - %08X %08X %05d - %06X %06X\n", n, e.offset,
                           static_cast<uint32_t>(e.length), e.rate,
                           static_cast<uint32_t>(s.position), static_cast<uint32_t>(s.length));
  }
  tools::emit(tools::Stream::Out, table);
  const std::string name = p86_output_name(path);
  if (name.empty()) {
    say_err("E [PZI2P86] bad file name [%s]\n", path);
    return Outcome::failed(-1);
  }
  say_out("  [PZI2P86] filename: [%s]\n", name.c_str());
  tools::InputIdentities input;
  // When add_path returns false, the comparison is not made.
  if (input.add_path(path) && input.holds(name)) {
    say_err("E [PZI2P86] output is the input [%s]\n", name.c_str());
    return Outcome::failed(-1);
  }
  const Outcome written = write_p86_file(name, path, bank, *pzi, plan);
  // A fatal result from writing is passed on; any other result is reported as done with the
  // planned size.
  if (written.fatal) return written;
  say_out("  [PZI2P86] written %lld bytes.\n", static_cast<long long>(plan.total));
  return Outcome::done();
}

}  // namespace zarnotek
