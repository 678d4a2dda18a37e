// PZI banks: 128 tones of unsigned 8-bit samples, each with its own rate
// and loop, laid out and relinked by `zarnotek link`.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "bankkit/banks/bank_format.h"
#include "formats/pzi.h"

namespace bankkit {

namespace {

// The entry of tone `number` as the table holds it.
formats::PziEntry entry_of(const BankReport& report, int number) {
  // Decodes entry `number` from the raw table, past the header; the table must be complete and
  // must hold that entry.
  return formats::decode_pzi_entry(report.table.data() + formats::kPziHeaderSize +
                                   formats::kPziEntrySize * number);
}

// Any magic other than PZI0 is named PZI1.
const char* magic_of(const BankReport& report) {
  return formats::pzi_magic(report.table) == formats::PziMagic::Pzi0 ? "PZI0" : "PZI1";
}

class PziBankFormat final : public BankFormat {
 public:
  std::string_view name() const override { return "PZI"; }
  const char* entry_label() const override { return "tone"; }
  std::span<const std::string_view> extensions() const override { return kExtensions; }
  // Either magic counts, PZI0 or PZI1.
  bool has_magic(std::span<const uint8_t> head) const override {
    return formats::pzi_magic(head) != formats::PziMagic::Other;
  }
  int entries() const override { return formats::kPziTones; }
  const SampleEncoding& encoding() const override { return unsigned8_encoding(); }
  uint32_t default_rate() const override { return formats::kPziDefaultRawRate; }
  bool stores_rates() const override { return true; }

  // A file that is too short or unreadable stops early. Otherwise the header's padding, every used
  // tone and finally the ranges are checked.
  void read_table(const formats::ByteSource& source, BankReport& r) const override {
    const formats::PziRead read = formats::read_pzi_table(source);
    if (read.check == formats::PziCheck::TooShort) {
      add_too_short(r, formats::kPziDataStart, "header and tone table");
      return;
    }
    if (read.check == formats::PziCheck::ReadError ||
        !read_table_bytes(source, formats::kPziDataStart, r)) {
      r.read_error = true;
      return;
    }
    r.table_complete = true;
    const formats::PziHeader& header = read.table.header;
    // The bytes after the 4-byte magic must be zero; if they are not, this is only reported.
    if (std::any_of(header.begin() + 4, header.end(), [](uint8_t b) { return b != 0; })) {
      add_problem(r, ProblemKind::ReservedBytes, -1, -1, "header bytes 4 to 31 are not all zero");
    }
    for (int n = 0; n < formats::kPziTones; ++n) {
      const formats::PziEntry& e = read.table.entries[static_cast<size_t>(n)];
      // Unused entries are skipped without any check of their other fields.
      if (!formats::pzi_entry_used(e)) continue;
      Tone t;
      t.number = n;
      t.first = formats::pzi_tone_position(e);
      t.length = e.length;
      t.rate = e.rate;
      t.loop_start = e.loop_start;
      t.loop_end = e.loop_end;
      add_tone(r, t);
      // A negative length is reported, yet the tone stays listed; its loop is then checked against
      // 0 samples.
      if (e.length < 0) {
        add_problem(r, ProblemKind::NegativeLength, n, -1,
                    fmt::format("tone {}: its length {} is negative", n, e.length));
      }
      // A tone's samples are its bytes.
      check_loop(r, t, std::max<int64_t>(e.length, 0));
    }
    check_ranges(r, formats::kPziDataStart);
  }

  std::vector<Field> bank_facts(const BankReport& r) const override {
    // The only bank fact is the magic, which is shown with the format's kind.
    return {text_field("Magic", "magic", magic_of(r)).shown_at(FactPlace::Kind)};
  }
  std::vector<Field> tone_fields(const BankReport& r, const Tone& t) const override {
    // Reads the stored entry, so Offset is counted from the data start and is not a file position.
    const formats::PziEntry e = entry_of(r, t.number);
    return {count_field("Offset", "offset", e.offset).in_column(2, 10),
            count_field("Length", "length", e.length).in_column(1, 10),
            rate_field("Rate", "rate", e.rate).in_column(2, 5),
            count_field("Loop start", "loop_start", e.loop_start).in_column(1, 11),
            count_field("Loop end", "loop_end", e.loop_end).in_column(1, 11)};
  }

  // Packs the tones back to back in the order given, numbering entries by tone. The table's
  // offsets count from 0 at the data, while positions are file offsets: tones of 1000 and 500
  // bytes get offsets 0 and 1000 at positions kPziDataStart and kPziDataStart + 1000.
  BankLayout lay_out(std::span<const LaidTone> tones, const BankSettings&) const override {
    formats::PziTable table;
    table.header = formats::make_pzi_header();
    BankLayout layout;
    int64_t running = 0;
    for (const LaidTone& t : tones) {
      formats::PziEntry& e = table.entries[static_cast<size_t>(t.number)];
      e.offset = static_cast<uint32_t>(running);
      e.length = static_cast<int32_t>(t.bytes);
      e.loop_start = t.loop_start;
      e.loop_end = t.loop_end;
      // The rate is narrowed to fit the 16-bit rate field.
      e.rate = static_cast<uint16_t>(t.rate);
      layout.positions.push_back(formats::kPziDataStart + running);
      running += t.bytes;
    }
    layout.table = formats::serialize_pzi_table(table);
    layout.size = formats::kPziDataStart + running;
    return layout;
  }
  int64_t max_size() const override { return formats::kPziMaxFileSize; }

  RelinkDialect relink_dialect() const override { return {"zarnotek link", "", false, "bank.pzi"}; }
  void add_header_facts(const BankReport& r, std::vector<std::string>& facts) const override {
    // A PZI1 bank has nothing to note here.
    if (formats::pzi_magic(r.table) == formats::PziMagic::Pzi0) {
      facts.push_back("the magic is the older PZI0: link writes PZI1");
    }
  }
  void assign_tone_files(std::vector<ToneFile>& files, std::vector<std::string>&) const override {
    for (ToneFile& f : files) {
      // Any tone with samples goes out as a wave file, whatever its rate.
      if (f.count > 0) {
        f.kind = ToneFileKind::Wave;
      } else {
        // link finds an empty data chunk only when another chunk follows
        // it; a raw file says the same, except that it cannot carry rate 0.
        f.kind = f.rate != 0 ? ToneFileKind::Ppi : ToneFileKind::EmptyWave;
      }
    }
  }
  std::string moved_fact(const BankReport& r, int number, const BankLayout& relaid,
                         size_t index) const override {
    const uint32_t was = entry_of(r, number).offset;
    // positions follows layout order, so `index` picks the entry, not the tone number; taking off
    // kPziDataStart gives the form the table stores.
    const auto now = static_cast<uint32_t>(relaid.positions[index] - formats::kPziDataStart);
    if (was == now) return {};
    return fmt::format("tone {} lies at offset {}; a relink puts it at {}", number, was, now);
  }

 private:
  // claims_name and extensions offer this one ending.
  static constexpr std::array<std::string_view, 1> kExtensions = {".pzi"};
};

}  // namespace

// A function-local static, built on the first call; every later call returns the same instance.
const BankFormat& pzi_bank_format() {
  static const PziBankFormat format;
  return format;
}

}  // namespace bankkit
