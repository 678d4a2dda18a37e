// PVI banks: 128 elements of the banks' ADPCM in 32-byte blocks, played at
// one rate the header gives, for the other driver of the same machines. No
// linker here takes them: unpack writes the manifest that builds the bank
// again, with the header's values where they are not build's own.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "bankkit/banks/bank_format.h"
#include "formats/adpcm.h"
#include "formats/byteio.h"
#include "formats/pvi.h"

namespace bankkit {

namespace {

// The two magics a bank may carry, offered as the choices for the magic key.
constexpr std::string_view kMagics[] = {"PVI1", "PVI2"};

// The header fields a manifest may set; bank_keys_of writes each one only when the read header
// differs from what lay_out would write by itself.
const FormatKey kBankKeys[] = {
    {"magic", FormatKeyKind::Text, 0, 0, kMagics, "the bank's magic (build writes PVI2)"},
    {"delta_n",
     FormatKeyKind::Integer,
     1,
     65535,
     {},
     "the playback step, in place of the rate it stands for (build writes 0x49BA, 15974 Hz)"},
    {"unknown_bytes",
     FormatKeyKind::Bytes,
     4,
     4,
     {},
     "header bytes 4 to 7, of unknown meaning (build writes 16, 0, 16, 2)"},
    {"memory", FormatKeyKind::Integer, 0, 255, {}, "header byte 10 (build writes 2)"},
    {"count",
     FormatKeyKind::Integer,
     0,
     255,
     {},
     "header byte 11, the elements in use (build counts them)"},
    {"reserved_bytes",
     FormatKeyKind::Bytes,
     4,
     4,
     {},
     "header bytes 12 to 15 (build writes zeros)"},
};

// Decodes the 16-byte header from the start of r.table: bytes 0-3 are the magic, 4-7 unknown, 8-9
// the step as a little-endian word, 10 memory, 11 count and 12-15 reserved. The table must be at
// least that long, which bank_rate and bank_facts ensure through table_complete.
formats::PviHeader header_of(const BankReport& r) {
  formats::PviHeader h;
  const uint8_t* p = r.table.data();
  std::copy(p, p + 4, h.magic.begin());
  std::copy(p + 4, p + 8, h.unknown.begin());
  h.delta_n = formats::get_u16le(p + 8);
  h.memory = p[10];
  h.count = p[11];
  std::copy(p + 12, p + 16, h.reserved.begin());
  return h;
}

formats::PviEntry entry_in(const std::vector<uint8_t>& table, int number) {
  // Entries follow the header at 4 bytes each: the start block, then the end block, both
  // little-endian words.
  const uint8_t* p = table.data() + formats::kPviHeaderSize + 4 * number;
  return {formats::get_u16le(p), formats::get_u16le(p + 2)};
}

// The step's rate, rounded to whole Hz.
uint32_t whole_hz(uint16_t delta_n) {
  return static_cast<uint32_t>(std::lround(formats::pvi_rate(delta_n)));
}

// The playback step a bank laid out with `bank` gets.
uint16_t delta_n_of(const BankSettings& bank) {
  // The delta_n key comes first, then the bank's rate turned into a step, then the default step.
  if (const std::optional<int64_t> given = number_setting(bank.keys, "delta_n")) {
    return static_cast<uint16_t>(*given);
  }
  return bank.rate ? formats::pvi_delta_n_for(*bank.rate) : formats::kPviDefaultDeltaN;
}

FormatValue bytes_value(std::span<const uint8_t> bytes) {
  FormatValue value;
  value.bytes.assign(bytes.begin(), bytes.end());
  return value;
}

FormatValue number_value(int64_t number) {
  FormatValue value;
  value.number = number;
  return value;
}

// Copies the key's bytes only when there are exactly N of them; otherwise `into` keeps what it
// already held, which is build's own value.
template <size_t N>
void copy_bytes(const FormatSettings& keys, std::string_view key, std::array<uint8_t, N>& into) {
  const FormatValue* value = find_setting(keys, key);
  if (value != nullptr && value->bytes.size() == N) {
    std::copy(value->bytes.begin(), value->bytes.end(), into.begin());
  }
}

// A block of the ADPCM's silence, as the encoder makes it.
std::vector<uint8_t> silent_block() {
  // Encodes twice as many zero samples as a block has bytes, then resize fixes the result at
  // exactly one block, filling with 0x80 if the encoder gave fewer bytes.
  const std::vector<int16_t> silence(2 * formats::kPviBlockSize, 0);
  std::vector<uint8_t> block = formats::encode_adpcm(silence);
  block.resize(formats::kPviBlockSize, 0x80);
  return block;
}

class PviBankFormat final : public BankFormat {
 public:
  std::string_view name() const override { return "PVI"; }
  const char* entry_label() const override { return "element"; }
  std::span<const std::string_view> extensions() const override { return kExtensions; }
  bool has_magic(std::span<const uint8_t> head) const override {
    return formats::pvi_has_magic(head);
  }
  int entries() const override { return formats::kPviEntries; }
  const SampleEncoding& encoding() const override { return adpcm_encoding(); }
  uint32_t default_rate() const override { return whole_hz(formats::kPviDefaultDeltaN); }
  bool stores_rates() const override { return true; }
  bool keeps_tone_rates() const override { return false; }
  bool has_bank_rate() const override { return true; }
  // header_of needs the whole table, so a bank whose table was not read has no rate.
  std::optional<uint32_t> bank_rate(const BankReport& r) const override {
    if (!r.table_complete) return std::nullopt;
    return whole_hz(header_of(r).delta_n);
  }

  // A file that is too short or unreadable stops here. After that, problems in the header or the
  // count are reported but do not stop the reading.
  void read_table(const formats::ByteSource& source, BankReport& r) const override {
    const formats::PviRead read = formats::read_pvi_table(source);
    if (read.check == formats::PviCheck::TooShort) {
      add_too_short(r, formats::kPviDataStart, "header and element table");
      return;
    }
    if (read.check == formats::PviCheck::ReadError ||
        !read_table_bytes(source, formats::kPviDataStart, r)) {
      r.read_error = true;
      return;
    }
    r.table_complete = true;
    const formats::PviHeader& h = read.table.header;
    // Non-zero reserved bytes are only reported; the elements are still read.
    if (std::any_of(h.reserved.begin(), h.reserved.end(), [](uint8_t b) { return b != 0; })) {
      add_problem(r, ProblemKind::ReservedBytes, -1, -1, "header bytes 12 to 15 are not all zero");
    }
    if (h.delta_n == 0) {
      add_problem(r, ProblemKind::NoRate, -1, -1, "the playback step is 0: the bank plays at 0 Hz");
    }
    // The header's count is checked against the elements actually in use: a count of 1 with 3 in
    // use reads "the header counts 1 element in use, the table holds 3".
    const int used = read_elements(read.table, r);
    if (used != h.count) {
      add_problem(r, ProblemKind::EntryCount, -1, -1,
                  fmt::format("the header counts {} element{} in use, the table holds {}", h.count,
                              h.count == 1 ? "" : "s", used));
    }
    check_ranges(r, formats::kPviDataStart);
    // Data past the unit's size is a note rather than a problem, since such a bank is meant for a
    // board that decodes it into its own memory.
    const int64_t data = r.file_size - formats::kPviDataStart;
    if (data > formats::kPviUnitData) {
      r.notes.push_back(fmt::format(
          "the data is {} bytes, more than the {} the ADPCM unit holds: the bank is for a PCM "
          "board that decodes it into its own memory",
          data, formats::kPviUnitData));
    }
  }

  std::vector<Field> bank_facts(const BankReport& r) const override {
    // Every fact comes from the header bytes, so nothing shows until the table is complete. The
    // magic is shown as its four raw bytes and memory as one hex byte.
    if (!r.table_complete) return {};
    const formats::PviHeader h = header_of(r);
    const std::span<const uint8_t> table(r.table);
    return {text_field("Magic", "magic",
                       std::string_view(reinterpret_cast<const char*>(r.table.data()), 4))
                .shown_at(FactPlace::Kind),
            address_field("Delta-N", "delta_n", h.delta_n).shown_at(FactPlace::Header),
            rate_field("Rate", "rate", whole_hz(h.delta_n)).shown_at(FactPlace::Header),
            hex_field("Unknown bytes", "unknown_bytes", table.subspan(4, 4))
                .shown_at(FactPlace::Header),
            hex_field("Memory", "memory", table.subspan(10, 1)).shown_at(FactPlace::Header),
            count_field("Count", "count", h.count).shown_at(FactPlace::Header)};
  }
  std::vector<Field> tone_fields(const BankReport& r, const Tone& t) const override {
    // Start and End are the block numbers as stored; Bytes is the tone's length in bytes.
    const formats::PviEntry e = entry_in(r.table, t.number);
    return {count_field("Start", "start", e.start).in_column(2, 6),
            count_field("End", "end", e.end).in_column(1, 6),
            count_field("Bytes", "bytes", t.length).in_column(1, 10)};
  }

  // The header starts from PviHeader's own values, which are what build writes, and each bank key
  // then replaces its field; count defaults to the number of elements laid out.
  BankLayout lay_out(std::span<const LaidTone> tones, const BankSettings& bank) const override {
    formats::PviTable pvi;
    formats::PviHeader& h = pvi.header;
    if (const FormatValue* magic = find_setting(bank.keys, "magic");
        magic && magic->text.size() == 4) {
      std::copy(magic->text.begin(), magic->text.end(), h.magic.begin());
    }
    copy_bytes(bank.keys, "unknown_bytes", h.unknown);
    copy_bytes(bank.keys, "reserved_bytes", h.reserved);
    h.delta_n = delta_n_of(bank);
    h.memory = static_cast<uint8_t>(number_setting(bank.keys, "memory").value_or(h.memory));
    h.count = static_cast<uint8_t>(
        number_setting(bank.keys, "count").value_or(static_cast<int64_t>(tones.size())));

    BankLayout layout;
    int64_t next_block = 0;
    int64_t size = formats::kPviDataStart;
    for (const LaidTone& t : tones) {
      std::vector<uint8_t> after;
      // Drops any partial block at the end: with 32-byte blocks, 100 bytes become 96.
      int64_t bytes = t.bytes - t.bytes % formats::kPviBlockSize;
      // Fewer bytes than one block leaves nothing to lay out; only the first refusal is kept, and
      // the rest of the layout still runs.
      if (bytes <= 0 && layout.refusal.empty()) {
        layout.refusal = fmt::format(
            "element {} is empty: a PVI element holds at least one block of 32 bytes", t.number);
      }
      // An element at block 0 that is one block long gets padded: its 32 bytes become 64 at blocks
      // 0 to 1, with the second block, silence, written after the tone's own data.
      if (next_block == 0 && bytes == formats::kPviBlockSize) {
        after = silent_block();
        bytes += formats::kPviBlockSize;
        layout.notes.push_back(fmt::format(
            "element {}: one block at block 0 would read as no element; a block of silence is "
            "added",
            t.number));
      }
      // The position comes from next_block before place_pvi_entry moves it on; an empty element
      // gets a position but takes no blocks.
      layout.positions.push_back(formats::pvi_block_offset(next_block));
      layout.after.push_back(std::move(after));
      if (bytes > 0) next_block = formats::place_pvi_entry(pvi, t.number, bytes, next_block);
      size += bytes;
    }
    const int64_t data = size - formats::kPviDataStart;
    // Going past the addresses' reach refuses the layout unless another refusal came first, in
    // which case only the unit check below applies; going past the unit's size alone only warns.
    if (data > formats::kPviMaxData && layout.refusal.empty()) {
      layout.refusal = fmt::format(
          "the elements take {} bytes, {} more than the {} a PVI bank's addresses reach", data,
          data - formats::kPviMaxData, formats::kPviMaxData);
    } else if (data > formats::kPviUnitData) {
      layout.warnings.push_back(fmt::format(
          "the data is {} bytes, more than the {} the ADPCM unit holds: only a PCM board that "
          "decodes the bank into its own memory plays it",
          data, formats::kPviUnitData));
    }
    layout.table = formats::serialize_pvi_table(pvi);
    layout.size = size;
    return layout;
  }
  int64_t max_size() const override { return formats::kPviDataStart + formats::kPviMaxData; }

  std::span<const FormatKey> bank_keys() const override { return kBankKeys; }
  // Every element plays at the bank's one rate, so the tone's settings are ignored and the rate
  // follows the step that lay_out writes.
  uint32_t made_rate(const BankSettings& bank, const FormatSettings&) const override {
    return whole_hz(delta_n_of(bank));
  }
  // Compares the read header with a default one, which is what build writes, and keeps a key only
  // where the two differ.
  FormatSettings bank_keys_of(const BankReport& r) const override {
    const formats::PviHeader h = header_of(r);
    const formats::PviHeader made;
    FormatSettings keys;
    if (h.magic != made.magic) {
      FormatValue magic;
      magic.text.assign(h.magic.begin(), h.magic.end());
      keys["magic"] = magic;
    }
    // The rate the manifest gives (the bank's, in whole Hz) does not
    // always lead back to the step: the step is given when it would not.
    if (formats::pvi_delta_n_for(whole_hz(h.delta_n)) != h.delta_n) {
      keys["delta_n"] = number_value(h.delta_n);
    }
    if (h.unknown != made.unknown) keys["unknown_bytes"] = bytes_value(h.unknown);
    if (h.memory != made.memory) keys["memory"] = number_value(h.memory);
    // Build counts the tones itself, so count is kept only when the header's byte disagrees with
    // that number.
    if (h.count != r.tones.size()) keys["count"] = number_value(h.count);
    if (h.reserved != made.reserved) keys["reserved_bytes"] = bytes_value(h.reserved);
    return keys;
  }

  RelinkDialect relink_dialect() const override { return {"", "", false, "bank.pvi"}; }
  void assign_tone_files(std::vector<ToneFile>& files, std::vector<std::string>&) const override {
    // Every element's file is ADPCM.
    for (ToneFile& f : files) f.kind = ToneFileKind::Adpcm;
  }
  std::string moved_fact(const BankReport& r, int number, const BankLayout& relaid,
                         size_t) const override {
    // Both start and end are compared, so an element that keeps its start but changes its end also
    // counts as moved.
    const formats::PviEntry was = entry_in(r.table, number);
    const formats::PviEntry now = entry_in(relaid.table, number);
    if (was == now) return {};
    return fmt::format("element {} lies at blocks {}-{}; build puts it at blocks {}-{}", number,
                       was.start, was.end, now.start, now.end);
  }

 private:
  // The elements in use, each with the rate of the bank; returns how many.
  static int read_elements(const formats::PviTable& table, BankReport& r) {
    // The rate is worked out once from the header, and every element gets that same rate.
    const uint32_t rate = whole_hz(table.header.delta_n);
    int used = 0;
    for (int n = 0; n < formats::kPviEntries; ++n) {
      const formats::PviEntry& e = table.entries[static_cast<size_t>(n)];
      if (!formats::pvi_entry_used(e)) continue;
      ++used;
      Tone t;
      t.number = n;
      // first is the byte offset of the element's start block.
      t.first = formats::pvi_block_offset(e.start);
      t.length = formats::pvi_entry_bytes(e);
      t.rate = rate;
      add_tone(r, t);
      // A length of 0 or less is reported after the element has been listed.
      if (t.length <= 0) {
        add_problem(
            r, ProblemKind::NegativeLength, n, -1,
            fmt::format("element {} ends at block {}, before its start {}", n, e.end, e.start));
      }
    }
    return used;
  }

  // The one file name ending this format offers.
  static constexpr std::array<std::string_view, 1> kExtensions = {".pvi"};
};

}  // namespace

// A function-local static, built on the first call; every later call returns the same instance.
const BankFormat& pvi_bank_format() {
  static const PviBankFormat format;
  return format;
}

}  // namespace bankkit
