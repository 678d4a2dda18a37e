// P86 banks: 256 slots of signed 8-bit samples without rates, made from a
// PZI bank by `zarnotek pzi2p86` (so relinked through link, slots 0 to 127).
#include <fmt/format.h>

#include <array>

#include "bankkit/banks/bank_format.h"
#include "formats/byteio.h"
#include "formats/p86.h"
#include "formats/pzi.h"

namespace bankkit {

namespace {

// The rate P86 tones are made and played at.
constexpr uint32_t kDefaultRate = 16540;

// The position of slot `number` as the table holds it.
int64_t position_of(const BankReport& report, int number) {
  // Reads the 24-bit little-endian position in slot `number`'s entry, the entries lying
  // kP86EntrySize bytes apart after the header, from the raw bytes kept in report.table.
  return formats::get_u24le(report.table.data() + formats::kP86HeaderSize +
                            formats::kP86EntrySize * number);
}

// The file size the header declares, 24 bits little-endian at byte 13 of the kept table bytes;
// bank_facts asks for it only once table_complete is set.
uint32_t declared_size(const BankReport& report) {
  return formats::get_u24le(report.table.data() + 13);
}

class P86BankFormat final : public BankFormat {
 public:
  std::string_view name() const override { return "P86"; }
  const char* entry_label() const override { return "slot"; }
  std::span<const std::string_view> extensions() const override { return kExtensions; }
  bool has_magic(std::span<const uint8_t> head) const override {
    return formats::p86_has_magic(head);
  }
  int entries() const override { return formats::kP86Slots; }
  const SampleEncoding& encoding() const override { return signed8_encoding(); }
  uint32_t default_rate() const override { return kDefaultRate; }
  bool stores_rates() const override { return false; }

  // Too short is told apart from a read error before anything else, and on either the report keeps
  // table_complete false, so bank_facts gives nothing and no tone is added.
  void read_table(const formats::ByteSource& source, BankReport& r) const override {
    const formats::P86Read read = formats::read_p86_table(source);
    if (read.check == formats::P86Check::TooShort) {
      add_too_short(r, formats::kP86DataStart, "header and slot table");
      return;
    }
    if (read.check == formats::P86Check::ReadError ||
        !read_table_bytes(source, formats::kP86DataStart, r)) {
      r.read_error = true;
      return;
    }
    r.table_complete = true;
    check_header(read.table, r);
    for (int n = 0; n < formats::kP86Slots; ++n) {
      const formats::P86Slot& s = read.table.slots[static_cast<size_t>(n)];
      // A length of 0 marks a slot without a tone, whatever its position; a position other than 0
      // there is reported, but the slot still gives no tone.
      if (s.length == 0) {
        if (s.position != 0) {
          add_problem(r, ProblemKind::EmptyEntryNotZero, n, -1,
                      fmt::format("slot {} has position {} but length 0", n, s.position));
        }
        continue;
      }
      Tone t;
      t.number = n;
      t.first = s.position;
      t.length = s.length;
      add_tone(r, t);
    }
    // Ranges are checked once every tone is added, against where the data begins.
    check_ranges(r, formats::kP86DataStart);
  }

  std::vector<Field> bank_facts(const BankReport& r) const override {
    if (!r.table_complete) return {};
    return {bytes_field("Size in the header", "declared_size", declared_size(r))};
  }
  std::vector<Field> tone_fields(const BankReport& r, const Tone& t) const override {
    return {count_field("Position", "position", position_of(r, t.number)).in_column(2, 10),
            count_field("Length", "length", t.length).in_column(1, 10)};
  }

  // Places the tones one after another from kP86DataStart in the order given, with one position
  // per tone, empty ones included, so positions[i] belongs to tones[i]: tones of 100, 0 and 50
  // bytes from start D get positions D, D+100 and D+100, slots at D and D+100, and a total of
  // D+150.
  BankLayout lay_out(std::span<const LaidTone> tones, const BankSettings&) const override {
    formats::P86Plan plan;
    BankLayout layout;
    int64_t running = formats::kP86DataStart;
    for (const LaidTone& t : tones) {
      layout.positions.push_back(running);
      // An empty tone gets a position but no slot: its slot in the plan is left as it was and
      // takes no room.
      if (t.bytes == 0) continue;
      plan.slots[static_cast<size_t>(t.number)] = {running, t.bytes};
      running += t.bytes;
    }
    plan.total = running;
    layout.table = formats::serialize_p86_table(plan);
    layout.size = plan.total;
    return layout;
  }
  int64_t max_size() const override { return formats::kP86MaxSize; }

  RelinkDialect relink_dialect() const override {
    return {"zarnotek link", "zarnotek pzi2p86", false, "bank.P86"};
  }
  // Works back from the bank's own name to the PZI name pzi2p86 would be given, then to the name
  // it writes: "DRUMS.P86" gives "DRUMS.PZI" and back "DRUMS.P86", no fact; "kit.bin" gives
  // "kit.PZI" and "kit.P86", which differs; "ab" gives "ab.PZI" and "ab.P86".
  void name_relink(const std::string& own_name, bool name_fits, RelinkPlan& plan,
                   std::vector<std::string>& facts) const override {
    // pzi2p86 names its output after the PZI bank: the last three
    // characters become "P86".
    plan.bank_name =
        own_name.size() >= 3 ? own_name.substr(0, own_name.size() - 3) + "PZI" : own_name + ".PZI";
    plan.relinked_name = plan.bank_name.substr(0, plan.bank_name.size() - 3) + "P86";
    if (name_fits && plan.relinked_name != own_name) {
      facts.push_back(
          fmt::format("the name does not end in P86: pzi2p86 writes {}", plan.relinked_name));
    }
  }
  // Every slot's file is written as a Pc8 tone; slots from kPziTones up stay out of the list,
  // since the PZI bank cannot hold them.
  void assign_tone_files(std::vector<ToneFile>& files,
                         std::vector<std::string>& facts) const override {
    for (ToneFile& f : files) {
      f.kind = ToneFileKind::Pc8;
      if (f.number >= formats::kPziTones) {
        f.listed = false;
        facts.push_back(
            fmt::format("slot {}: a PZI bank has tones 0 to 127 only, so the list "
                        "cannot name it; its file is written all the same",
                        f.number));
      }
    }
  }
  // `index` is the tone's place among the tones given to lay_out, not its slot number, because the
  // layout keeps positions only by that place; an empty string means the slot does not move.
  std::string moved_fact(const BankReport& r, int number, const BankLayout& relaid,
                         size_t index) const override {
    const int64_t was = position_of(r, number);
    const int64_t now = relaid.positions[index];
    if (was == now) return {};
    return fmt::format("slot {} lies at {}; a relink puts it at {}", number, was, now);
  }
  std::string too_large_fact(int64_t size) const override {
    if (size <= formats::kP86MaxSize) return {};
    return fmt::format("the slots add up to a bank of {} bytes, more than pzi2p86 writes ({})",
                       size, formats::kP86MaxSize);
  }

 private:
  // The three checks stand apart: each adds its own problem, and the next is still made.
  static void check_header(const formats::P86Table& table, BankReport& r) {
    if (table.header[12] != 0x01) {
      add_problem(
          r, ProblemKind::ReservedBytes, -1, -1,
          fmt::format("header byte 12 is 0x{:02X} where banks have 0x01", table.header[12]));
    }
    if (static_cast<int64_t>(table.declared_total) != r.file_size) {
      add_problem(r, ProblemKind::DeclaredSize, -1, -1,
                  fmt::format("the header gives the file size as {} bytes, the file has {}",
                              table.declared_total, r.file_size));
    }
    if (r.file_size > formats::kP86MaxSize) {
      add_problem(r, ProblemKind::TooLarge, -1, -1,
                  fmt::format("the file has {} bytes, more than the {} a P86 bank can describe",
                              r.file_size, formats::kP86MaxSize));
    }
  }

  static constexpr std::array<std::string_view, 1> kExtensions = {".p86"};
};

}  // namespace

// A function-local static: made once, on the first call, and the same object is returned every
// time.
const BankFormat& p86_bank_format() {
  static const P86BankFormat format;
  return format;
}

}  // namespace bankkit
