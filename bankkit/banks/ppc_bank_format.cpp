// PPC banks: 256 elements of the banks' ADPCM in 32-byte blocks, without
// rates, laid out and relinked by `zarnotek linkppc`.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "bankkit/banks/bank_format.h"
#include "formats/byteio.h"
#include "formats/ppc.h"

namespace bankkit {

namespace {

// The rate PPC tones are made and played at.
constexpr uint32_t kDefaultRate = 16000;

// Entry `number` is 4 bytes after the header, a 16-bit little-endian start address and then an end
// address; it takes any table's bytes, so moved_fact reads both the bank's table and a relaid one
// with it.
formats::PpcEntry entry_in(const std::vector<uint8_t>& table, int number) {
  const uint8_t* p = table.data() + formats::kPpcHeaderSize + 4 * number;
  return {formats::get_u16le(p), formats::get_u16le(p + 2)};
}

// The next free address as the header gives it, 16 bits little-endian at byte 30 of the kept table
// bytes.
uint16_t next_address(const BankReport& report) {
  return formats::get_u16le(report.table.data() + 30);
}

class PpcBankFormat final : public BankFormat {
 public:
  std::string_view name() const override { return "PPC"; }
  const char* entry_label() const override { return "element"; }
  std::span<const std::string_view> extensions() const override { return kExtensions; }
  bool has_magic(std::span<const uint8_t> head) const override {
    return formats::ppc_has_magic(head);
  }
  int entries() const override { return formats::kPpcElements; }
  const SampleEncoding& encoding() const override { return adpcm_encoding(); }
  uint32_t default_rate() const override { return kDefaultRate; }
  bool stores_rates() const override { return false; }

  // Size and next address are checked against the file first, then the elements are read, then
  // next address is checked against them; each NextAddress check stands alone, so one bank may get
  // both.
  void read_table(const formats::ByteSource& source, BankReport& r) const override {
    const formats::PpcRead read = formats::read_ppc_table(source);
    if (read.check == formats::PpcCheck::TooShort) {
      add_too_short(r, formats::kPpcTableEnd, "header and element table");
      return;
    }
    if (read.check == formats::PpcCheck::ReadError ||
        !read_table_bytes(source, formats::kPpcTableEnd, r)) {
      r.read_error = true;
      return;
    }
    r.table_complete = true;
    const uint16_t next = read.table.next_address;
    if (r.file_size > formats::kPpcMaxBankSize) {
      add_problem(r, ProblemKind::TooLarge, -1, -1,
                  fmt::format("the file has {} bytes, more than the {} a PPC bank holds",
                              r.file_size, formats::kPpcMaxBankSize));
    }
    if (!formats::ppc_size_consistent(next, r.file_size)) {
      add_problem(r, ProblemKind::NextAddress, -1, -1,
                  fmt::format("next address 0x{:04X} stands for a file of {} bytes, the file "
                              "has {}",
                              next, formats::ppc_address_to_offset(next), r.file_size));
    }
    // read_elements adds the tones to the report as well as giving the first free address after
    // them.
    const int next_free = read_elements(read.table, r);
    if (next_free != next) {
      add_problem(r, ProblemKind::NextAddress, -1, -1,
                  fmt::format("next address 0x{:04X} disagrees with the elements, after which the "
                              "next free address is 0x{:04X}",
                              next, static_cast<unsigned>(next_free)));
    }
    check_ranges(r, formats::kPpcTableEnd);
  }

  std::vector<Field> bank_facts(const BankReport& r) const override {
    if (!r.table_complete) return {};
    return {
        address_field("Next address", "next_address", next_address(r)).shown_at(FactPlace::Header)};
  }
  std::vector<Field> tone_fields(const BankReport& r, const Tone& t) const override {
    const formats::PpcEntry e = entry_in(r.table, t.number);
    return {address_field("Start", "start", e.start).in_column(2, 6),
            address_field("End", "end", e.end).in_column(2, 6),
            count_field("Bytes", "bytes", t.length).in_column(1, 10)};
  }

  // Each tone is placed in the order given, and its byte position is taken from the start address
  // place_ppc_element gives its element, so positions[i] belongs to tones[i]; the file size is the
  // one the placing leaves in ppc.
  BankLayout lay_out(std::span<const LaidTone> tones, const BankSettings&) const override {
    formats::PpcLayout ppc;
    BankLayout layout;
    for (const LaidTone& t : tones) {
      formats::place_ppc_element(ppc, t.number, t.bytes);
      layout.positions.push_back(
          formats::ppc_address_to_offset(ppc.entries[static_cast<size_t>(t.number)].start));
    }
    layout.table = formats::serialize_ppc_table(ppc);
    layout.size = ppc.file_size;
    return layout;
  }
  int64_t max_size() const override { return formats::kPpcMaxBankSize; }

  RelinkDialect relink_dialect() const override {
    return {"zarnotek linkppc", "", true, "bank.ppc"};
  }
  // Every element's file is written as ADPCM; one that is no whole number of blocks is left out of
  // the list: with 32-byte blocks, 96 bytes pass, and 100 leave 4 and are left out.
  void assign_tone_files(std::vector<ToneFile>& files,
                         std::vector<std::string>& facts) const override {
    for (ToneFile& f : files) {
      f.kind = ToneFileKind::Adpcm;
      if (f.count % formats::kPpcBlockSize != 0) {
        f.listed = false;
        facts.push_back(
            fmt::format("element {}: its {} bytes are no whole number of 32-byte "
                        "blocks, which linkppc refuses, so the list leaves it out; its "
                        "file is written all the same",
                        f.number, f.count));
      }
    }
  }
  // Unlike the position a P86 moved_fact takes by index, here the relaid table is read by element
  // number, and both start and end must match for the element to stay where it is.
  std::string moved_fact(const BankReport& r, int number, const BankLayout& relaid,
                         size_t) const override {
    const formats::PpcEntry was = entry_in(r.table, number);
    const formats::PpcEntry now = entry_in(relaid.table, number);
    if (was == now) return {};
    return fmt::format(
        "element {} lies at 0x{:04X}-0x{:04X}; a relink puts it at 0x{:04X}-0x{:04X}", number,
        was.start, was.end, now.start, now.end);
  }
  // Empty when the size fits; otherwise it is the fact that linkppc would not link the list.
  std::string too_large_fact(int64_t size) const override {
    if (size <= formats::kPpcMaxBankSize) return {};
    return fmt::format(
        "the listed elements make a bank of {} bytes, more than linkppc writes ({}): the list "
        "will not link",
        size, formats::kPpcMaxBankSize);
  }

 private:
  // The elements in use; returns the first address after them.
  static int read_elements(const formats::PpcTable& table, BankReport& r) {
    // Starting at kPpcFirstAddress, the next free address with no element in use is that;
    // otherwise it is one past the highest end, found with max, so the order of the elements in
    // the table does not matter.
    int next_free = formats::kPpcFirstAddress;
    for (int n = 0; n < formats::kPpcElements; ++n) {
      const formats::PpcEntry& e = table.entries[static_cast<size_t>(n)];
      // A start of 0 marks an unused element; an end other than 0 there is reported, and the
      // element still gives no tone.
      if (e.start == 0) {
        if (e.end != 0) {
          add_problem(r, ProblemKind::EmptyEntryNotZero, n, -1,
                      fmt::format("element {} has no start (0) but its end is 0x{:04X}", n, e.end));
        }
        continue;
      }
      Tone t;
      t.number = n;
      t.first = formats::ppc_address_to_offset(e.start);
      t.length = formats::ppc_element_size(e);
      add_tone(r, t);
      // An element that ends before its start is still added as a tone, with its problem, but its
      // end does not count toward next_free.
      if (t.length < 0) {
        add_problem(r, ProblemKind::NegativeLength, n, -1,
                    fmt::format("element {} ends at 0x{:04X}, before its start 0x{:04X}", n, e.end,
                                e.start));
      } else {
        next_free = std::max(next_free, static_cast<int>(e.end) + 1);
      }
    }
    return next_free;
  }

  static constexpr std::array<std::string_view, 1> kExtensions = {".ppc"};
};

}  // namespace

// A function-local static: made once, on the first call, and the same object is returned every
// time.
const BankFormat& ppc_bank_format() {
  static const PpcBankFormat format;
  return format;
}

}  // namespace bankkit
