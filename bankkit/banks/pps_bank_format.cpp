// PPS banks: 14 entries of the SSG's 4-bit levels, each played at the rate
// its tone byte gives and quieter by its volume, for sound boards without
// an ADPCM unit. The format has no magic: a file is one when it is named
// .pps, or when its table alone makes sense of it (see matches_content).
// No linker here takes them: unpack writes the manifest that builds the
// bank again, with each entry's pitch and volume.
#include <fmt/format.h>

#include <array>
#include <cmath>

#include "bankkit/banks/bank_format.h"
#include "bankkit/basics/words.h"
#include "formats/byteio.h"
#include "formats/pps.h"

namespace bankkit {

namespace {

// The only bank key; level_gain below reads its real value back, and lay_out never looks at it.
const FormatKey kBankKeys[] = {
    {"level_gain",
     FormatKeyKind::Real,
     0,
     1000,
     {},
     "one gain from sound to the levels for every entry, which keeps their balance (build "
     "fits one to each entry)"},
};

// Both keys run 0 to 255, the width of the entry's tone and volume bytes; pitch_of and lay_out
// read them, and tone_keys_of writes them back only when they are not 0.
const FormatKey kToneKeys[] = {
    {"pitch",
     FormatKeyKind::Integer,
     0,
     255,
     {},
     "the entry's tone byte: it plays at 16000 * ((225 + pitch) mod 256) / 225 Hz (build "
     "writes the pitch nearest the bank's rate)"},
    {"volume",
     FormatKeyKind::Integer,
     0,
     255,
     {},
     "levels taken off every sample as the entry plays (build writes 0)"},
};

// Decodes entry `number` straight from the raw table bytes: offset and length as little-endian
// 16-bit words, then the tone byte, then the volume byte. There is no bounds check, so the table
// must hold kPpsEntrySize * (number + 1) bytes.
formats::PpsEntry entry_in(const std::vector<uint8_t>& table, int number) {
  const uint8_t* p = table.data() + formats::kPpsEntrySize * number;
  return {formats::get_u16le(p), formats::get_u16le(p + 2), p[4], p[5]};
}

// Rounds to the nearest whole Hz, with halves going away from zero: 7999.5 becomes 8000.
uint32_t whole_hz(double rate) { return static_cast<uint32_t>(std::lround(rate)); }

// The tone byte whose rate lies nearest `rate` (the lowest of equals).
uint8_t pitch_for(double rate) {
  // Tries every tone byte from 0 to 255 and keeps the first best; because the comparison below is
  // strict, a later byte with the same error never replaces it.
  int best = 0;
  for (int pitch = 1; pitch < 256; ++pitch) {
    const double error = std::fabs(formats::pps_rate(static_cast<uint8_t>(pitch)) - rate);
    if (error < std::fabs(formats::pps_rate(static_cast<uint8_t>(best)) - rate)) best = pitch;
  }
  return static_cast<uint8_t>(best);
}

// The tone byte of an entry laid out with `tone` keys at `rate`.
uint8_t pitch_of(const FormatSettings& tone, uint32_t rate) {
  // An explicit pitch key wins unchanged, whatever rate the drum was made at; the byte is chosen
  // from the rate only when that key is absent.
  if (const std::optional<int64_t> pitch = number_setting(tone, "pitch")) {
    return static_cast<uint8_t>(*pitch);
  }
  return pitch_for(rate);
}

// A value that carries only a number, for the keys that tone_keys_of writes.
FormatValue number_value(int64_t number) {
  FormatValue value;
  value.number = number;
  return value;
}

// Holds no state of its own; pps_bank_format hands out its one instance, and every method works
// from the BankReport or layout it is given.
class PpsBankFormat final : public BankFormat {
 public:
  std::string_view name() const override { return "PPS"; }
  const char* entry_label() const override { return "drum"; }
  std::span<const std::string_view> extensions() const override { return kExtensions; }
  // The format has no magic, so this always fails; claims_name and matches_content decide instead.
  bool has_magic(std::span<const uint8_t>) const override { return false; }
  bool claims_name(std::string_view file_name) const override {
    return ends_with_ignoring_case(file_name, kExtensions[0]);
  }
  // The table must read in full and then agree with the file's size, so a file too short for the
  // table never matches.
  bool matches_content(const formats::ByteSource& source) const override {
    const formats::PpsRead read = formats::read_pps_table(source);
    return read.check == formats::PpsCheck::Ok &&
           formats::pps_content_matches(read.table, source.size());
  }
  int entries() const override { return formats::kPpsEntries; }
  const SampleEncoding& encoding() const override { return ssg_level_encoding(); }
  // The rate of tone byte 0, rounded to whole Hz.
  uint32_t default_rate() const override { return whole_hz(formats::pps_rate(0)); }
  bool stores_rates() const override { return true; }
  bool keeps_tone_rates() const override { return false; }

  // A short file is reported and left with table_complete unset, and a read failure sets
  // read_error. Only a full table goes on to the entries, and the range check comes last, once
  // every drum has been added.
  void read_table(const formats::ByteSource& source, BankReport& r) const override {
    const formats::PpsRead read = formats::read_pps_table(source);
    if (read.check == formats::PpsCheck::TooShort) {
      add_too_short(r, formats::kPpsDataStart, "drum table");
      return;
    }
    if (read.check == formats::PpsCheck::ReadError ||
        !read_table_bytes(source, formats::kPpsDataStart, r)) {
      r.read_error = true;
      return;
    }
    r.table_complete = true;
    for (int n = 0; n < formats::kPpsEntries; ++n) {
      const formats::PpsEntry& e = read.table.entries[static_cast<size_t>(n)];
      // An entry without an offset is no drum, but any leftover length, tone or volume in it is
      // still reported.
      if (!formats::pps_entry_used(e)) {
        if (e.length != 0 || e.tone != 0 || e.volume != 0) {
          add_problem(r, ProblemKind::EmptyEntryNotZero, n, -1,
                      fmt::format("drum {} has no offset (0) but its other fields are not 0", n));
        }
        continue;
      }
      Tone t;
      t.number = n;
      t.first = e.offset;
      t.length = e.length;
      // The rate is taken before halving, so the 0 Hz check below looks at the tone byte's own
      // rate; with half_rate, a drum at 16000 Hz is listed at 8000.
      const double rate = formats::pps_rate(e.tone);
      t.rate = whole_hz(r.options.half_rate ? rate / 2 : rate);
      t.attenuation = e.volume;
      // The drum is listed even at 0 Hz; the problem is added after it.
      add_tone(r, t);
      if (rate == 0.0) {
        add_problem(r, ProblemKind::NoRate, n, -1,
                    fmt::format("drum {}: its tone {} gives a rate of 0 Hz", n, e.tone));
      }
    }
    // Runs once every drum is added, checking their spans against the data that starts at
    // kPpsDataStart.
    check_ranges(r, formats::kPpsDataStart);
  }

  std::vector<Field> bank_facts(const BankReport& r) const override {
    // Only the halved mode has a fact to show; otherwise the header gets nothing.
    if (!r.options.half_rate) return {};
    return {text_field("Rates", "rates", "halved (the driver's slower mode)")
                .shown_at(FactPlace::Header)};
  }
  std::vector<Field> tone_fields(const BankReport& r, const Tone& t) const override {
    // Reads the entry from the raw table, so the tone byte shown is the one stored, beside t.rate,
    // which is rounded and may be halved.
    const formats::PpsEntry e = entry_in(r.table, t.number);
    return {count_field("Offset", "offset", e.offset).in_column(2, 6),
            count_field("Length", "length", e.length).in_column(1, 6),
            count_field("Tone", "tone", e.tone).in_column(2, 4),
            rate_field("Rate", "rate", t.rate).in_column(1, 5),
            count_field("Volume", "volume", e.volume).in_column(1, 6)};
  }

  // Packs the drums back to back from kPpsDataStart in the order given. Only the first failing
  // check becomes the refusal, yet every drum is still placed, so positions keeps one start per
  // drum.
  BankLayout lay_out(std::span<const LaidTone> tones, const BankSettings&) const override {
    formats::PpsTable pps;
    BankLayout layout;
    int64_t at = formats::kPpsDataStart;
    for (const LaidTone& t : tones) {
      // A drum may not start at or past kPpsStartLimit: one starting at kPpsStartLimit + 4 is
      // reported as 5 bytes past the last allowed start, kPpsStartLimit - 1.
      if (layout.refusal.empty() && at >= formats::kPpsStartLimit) {
        layout.refusal = fmt::format(
            "drum {} would start at byte {}, {} past the last a PPS drum may start at ({})",
            t.number, at, at - formats::kPpsStartLimit + 1, formats::kPpsStartLimit - 1);
      }
      // The length field is 16 bits wide; a drum of 70000 bytes is reported as 4465 more than
      // 65535.
      if (layout.refusal.empty() && t.bytes > 0xFFFF) {
        layout.refusal = fmt::format(
            "drum {} would hold {} bytes, {} more than a PPS drum holds "
            "({})",
            t.number, t.bytes, t.bytes - 0xFFFF, 0xFFFF);
      }
      // Entries are indexed by drum number, not by the order of layout.
      formats::PpsEntry& e = pps.entries[static_cast<size_t>(t.number)];
      e.offset = static_cast<uint16_t>(at);
      e.length = static_cast<uint16_t>(t.bytes);
      e.tone = pitch_of(t.keys, t.rate);
      // Without a volume key the drum is written at volume 0.
      e.volume = static_cast<uint8_t>(number_setting(t.keys, "volume").value_or(0));
      layout.positions.push_back(at);
      at += t.bytes;
    }
    layout.table = formats::serialize_pps_table(pps);
    // The bank ends where the last drum's bytes end.
    layout.size = at;
    return layout;
  }
  // The last entry starts below 0x10000 and holds at most 0xFFFF bytes.
  int64_t max_size() const override { return formats::kPpsStartLimit - 1 + 0xFFFF; }

  std::span<const FormatKey> bank_keys() const override { return kBankKeys; }
  std::span<const FormatKey> tone_keys() const override { return kToneKeys; }
  // The rate the built drum will play at. It is the pitch key's rate, or else the bank's rate (or
  // the default) snapped to the nearest tone byte as pitch_for picks it, so the result is that
  // byte's rate in whole Hz, not the rate that was asked for.
  uint32_t made_rate(const BankSettings& bank, const FormatSettings& tone) const override {
    if (const std::optional<int64_t> pitch = number_setting(tone, "pitch")) {
      return whole_hz(formats::pps_rate(static_cast<uint8_t>(*pitch)));
    }
    return whole_hz(formats::pps_rate(pitch_for(bank.rate.value_or(default_rate()))));
  }
  // Only non-zero bytes become keys; a missing volume is built as 0, which is the same byte.
  FormatSettings tone_keys_of(const BankReport& r, const Tone& t) const override {
    const formats::PpsEntry e = entry_in(r.table, t.number);
    FormatSettings keys;
    if (e.tone != 0) keys["pitch"] = number_value(e.tone);
    if (e.volume != 0) keys["volume"] = number_value(e.volume);
    return keys;
  }
  // Empty when the bank settings carry no level_gain.
  std::optional<double> level_gain(const FormatSettings& bank) const override {
    const FormatValue* gain = find_setting(bank, "level_gain");
    return gain != nullptr ? std::optional<double>(gain->real) : std::nullopt;
  }

  RelinkDialect relink_dialect() const override { return {"", "", false, "bank.pps"}; }
  // Every drum's file holds SSG levels; the list of messages is left untouched.
  void assign_tone_files(std::vector<ToneFile>& files, std::vector<std::string>&) const override {
    for (ToneFile& f : files) f.kind = ToneFileKind::SsgLevels;
  }
  // Compares only the offsets of the entry as read and as relaid; an empty string means the drum
  // stays where it is. The last argument is unused.
  std::string moved_fact(const BankReport& r, int number, const BankLayout& relaid,
                         size_t) const override {
    const formats::PpsEntry was = entry_in(r.table, number);
    const formats::PpsEntry now = entry_in(relaid.table, number);
    if (was.offset == now.offset) return {};
    return fmt::format("drum {} lies at byte {}; build puts it at byte {}", number, was.offset,
                       now.offset);
  }

 private:
  // claims_name matches only the first element.
  static constexpr std::array<std::string_view, 1> kExtensions = {".pps"};
};

}  // namespace

// A function-local static, built on the first call; every later call returns the same instance.
const BankFormat& pps_bank_format() {
  static const PpsBankFormat format;
  return format;
}

}  // namespace bankkit
