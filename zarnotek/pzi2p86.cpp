#include "zarnotek/pzi2p86.h"

#include <algorithm>
#include <vector>

#include "common/output_file.h"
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
  for (int n = 0; n < kPziTones; ++n) {
    const PziEntry& e = table.entries[static_cast<size_t>(n)];
    if (formats::pzi_tone_converted(e) && !formats::pzi_tone_inside(e, size)) return n;
  }
  return -1;
}

// Writes the bank: header and table, then each converted tone as a
// re-signed copy of its own bytes (entries that share bytes each come out
// converted), through one reused buffer.
Outcome write_p86_file(const std::string& name, const char* input, const formats::ByteSource& bank,
                       const formats::PziTable& pzi, const formats::P86Plan& plan) {
  tools::ReplacingFile out;
  if (!out.open(name)) {
    say_err("E [PZI2P86] cannot open [%s]", name.c_str());
    return Outcome::fatal_exit(-1);
  }
  auto write_failed = [&] {
    say_err("E [PZI2P86] write error [%s]\n", name.c_str());
    return Outcome::fatal_exit(-1);
  };
  const std::vector<uint8_t> table = formats::serialize_p86_table(plan);
  if (!tools::write_all(out.fd(), table.data(), static_cast<int64_t>(table.size()))) {
    return write_failed();
  }
  // Tones whose bytes follow each other in the bank are converted as one
  // run, in pieces through one reused buffer.
  static constexpr int64_t kPiece = 256 * 1024;
  std::vector<uint8_t> scratch(kPiece);
  auto convert_run = [&](int64_t from, int64_t left) {
    while (left > 0) {
      const int64_t piece = std::min<int64_t>(left, kPiece);
      if (!bank.read_exact(from, scratch.data(), piece)) {
        say_err("E [PZI2P86] read error [%s]\n", input);
        return Outcome::fatal_exit(-1);
      }
      formats::resign_samples(scratch.data(), scratch.data(), static_cast<size_t>(piece));
      if (!tools::write_all(out.fd(), scratch.data(), piece)) return write_failed();
      from += piece;
      left -= piece;
    }
    return Outcome::done();
  };
  int64_t run_from = 0;
  int64_t run_size = 0;
  for (int n = 0; n < kPziTones; ++n) {
    const PziEntry& e = pzi.entries[static_cast<size_t>(n)];
    if (!formats::pzi_tone_converted(e)) continue;
    const int64_t from = formats::pzi_tone_position(e);
    if (run_size > 0 && from == run_from + run_size) {
      run_size += e.length;
      continue;
    }
    if (const Outcome o = convert_run(run_from, run_size); o.fatal) return o;
    run_from = from;
    run_size = e.length;
  }
  if (const Outcome o = convert_run(run_from, run_size); o.fatal) return o;
  if (!out.commit()) return write_failed();
  return Outcome::done();
}

}  // namespace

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
  if (plan.total > formats::kP86MaxSize) {
    say_err("E [PZI2P86] too large P86, %lld bytes.\n", static_cast<long long>(plan.total));
    return Outcome::failed(-1);
  }
  std::string table = "       .PZI__________________   .P86_________\n";
  table += " No.    offset    size   rate   offset  size \n";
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
  tools::FileIdentity input;
  if (tools::file_identity(path, &input) && tools::output_is_input(name, {input})) {
    say_err("E [PZI2P86] output is the input [%s]\n", name.c_str());
    return Outcome::failed(-1);
  }
  const Outcome written = write_p86_file(name, path, bank, *pzi, plan);
  if (written.fatal) return written;
  say_out("  [PZI2P86] written %lld bytes.\n", static_cast<long long>(plan.total));
  return Outcome::done();
}

}  // namespace zarnotek
