// The table of bank formats: everything bankkit knows about one format, in
// one place.
//
// Each format is one BankFormat, in a file of its own (pzi_bank_format.cpp,
// p86_bank_format.cpp, ppc_bank_format.cpp, pvi_bank_format.cpp,
// pps_bank_format.cpp), built on the format library's
// reader, layout and serialiser. It says what the format is called and how
// its files are told apart, reads its table into tones, gives the facts of a
// bank and the fields of a tone as data for `info` and `show` to print, how
// its tones store their samples and at which rate they play, how a bank is
// laid out from tones, and how a bank is taken apart so that our linkers
// relink it. The rest of bankkit asks the format and never branches on
// which one it is: adding a format means the format library, one file
// here, and its line in bank_formats().
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bankkit/banks/bank_fields.h"
#include "bankkit/banks/bank_report.h"
#include "bankkit/banks/format_keys.h"
#include "bankkit/encodings/sample_encoding.h"
#include "formats/byte_source.h"

namespace bankkit {

// The first bytes of a file that tell its format: as many as the longest
// magic and the fields beside it take.
inline constexpr int64_t kBankHeadSize = 32;

// A tone as a bank is laid out from it: its number, the bytes it stores,
// the rate and loop a table keeps of it (formats that keep none ignore
// them), and the format's own keys for it.
struct LaidTone {
  int number = 0;
  int64_t bytes = 0;
  uint32_t rate = 0;
  int32_t loop_start = -1;
  int32_t loop_end = -1;
  FormatSettings keys = {};
};

// A bank laid out as our linkers (or build) lay it out: the header and
// table, then the tones' bytes back to back in the order given, from the
// end of the table, each followed by `after` its bytes where the format
// pads it.
struct BankLayout {
  std::vector<uint8_t> table;
  std::vector<int64_t> positions;           // file offset of each tone's bytes, in the order given
  std::vector<std::vector<uint8_t>> after;  // empty, or bytes after each tone, in that order
  int64_t size = 0;                         // the whole file
  std::string refusal;                      // why the bank cannot be laid out so ("": it can)
  std::vector<std::string> notes;           // what the layout did that build reports
  std::vector<std::string> warnings;        // what may not play where the bank is meant to
};

// How the list that unpack writes is linked again; a format that no
// linker takes has an empty `linker`, and unpack writes no list for it.
struct RelinkDialect {
  std::string_view linker;         // run on the list: "zarnotek link"
  std::string_view converter;      // then on the bank it made, or empty: "zarnotek pzi2p86"
  bool text_list = false;          // the list is read as text, where 0x1A ends it
  std::string_view fallback_name;  // the bank's name when a list cannot carry its own
};

class BankFormat {
 public:
  virtual ~BankFormat() = default;

  // Who it is.
  virtual std::string_view name() const = 0;  // "PZI"
  // What one entry is called: "tone", "slot", "element".
  virtual const char* entry_label() const = 0;
  // The extensions its files carry, in lower case with the dot (any case matches).
  virtual std::span<const std::string_view> extensions() const = 0;
  // True when a file's first bytes (up to kBankHeadSize) carry the format's magic.
  virtual bool has_magic(std::span<const uint8_t> head) const = 0;
  // A format without a magic: whether a file is its by its name alone, and
  // by its content alone (see identify_bank_format).
  virtual bool claims_name(std::string_view file_name) const;
  virtual bool matches_content(const formats::ByteSource& source) const;
  // Entries are numbered 0 to entries() - 1.
  virtual int entries() const = 0;

  // Its tones' samples: how they are stored, the rate tones are made and
  // played at when the bank keeps none, and whether each tone keeps its own
  // rate and loop.
  virtual const SampleEncoding& encoding() const = 0;
  virtual uint32_t default_rate() const = 0;
  // Whether the bank says what rate its tones play at (each its own, or one
  // for all); read_table sets each tone's rate then.
  virtual bool stores_rates() const = 0;
  // Whether a manifest gives each tone its own rate and loop, kept in the
  // table as given.
  virtual bool keeps_tone_rates() const { return stores_rates(); }
  // The one rate a read bank's header gives all its tones, if it has one;
  // and whether a bank built has one, chosen by the manifest's rate.
  virtual std::optional<uint32_t> bank_rate(const BankReport& report) const;
  virtual bool has_bank_rate() const { return false; }
  // Whether its tones are stored in `encoding`.
  bool stores(const SampleEncoding& encoding) const { return &this->encoding() == &encoding; }

  // The rate a tone plays at: its own, else `chosen`, else the default.
  uint32_t play_rate(const Tone& tone, uint32_t chosen) const;
  // A tone's playing time in seconds; negative when it has none.
  double duration(const Tone& tone, uint32_t chosen_rate) const;

  // Reads the header and table into the report (whose head, file size and
  // format are set): its tones, problems, table bytes and completeness.
  virtual void read_table(const formats::ByteSource& source, BankReport& report) const = 0;

  // What `info` and `show` give of a bank and of a tone, as data (see
  // bank_fields.h): the facts of the bank's header, those of its kind
  // always and the others only when the table is complete; and a tone's
  // fields as its table entry holds them, read again from report.table.
  virtual std::vector<Field> bank_facts(const BankReport& report) const;
  virtual std::vector<Field> tone_fields(const BankReport& report, const Tone& tone) const = 0;

  // Writing: the layout of a bank of `tones` (in ascending number, each
  // below entries()), as our linkers make it, and the largest bank the
  // format can describe.
  virtual BankLayout lay_out(std::span<const LaidTone> tones, const BankSettings& bank) const = 0;
  BankLayout lay_out(std::span<const LaidTone> tones) const { return lay_out(tones, {}); }
  virtual int64_t max_size() const = 0;

  // Its own manifest keys (format_keys.h), for the bank and for each tone;
  // the rate a tone is made at in a bank laid out with `bank`, given the
  // tone's own keys; the keys that lay a read bank out again as it is,
  // those that build would not write by default.
  virtual std::span<const FormatKey> bank_keys() const;
  virtual std::span<const FormatKey> tone_keys() const;
  virtual uint32_t made_rate(const BankSettings& bank, const FormatSettings& tone) const;
  virtual FormatSettings bank_keys_of(const BankReport& report) const;
  virtual FormatSettings tone_keys_of(const BankReport& report, const Tone& tone) const;
  // Encodings that fit a gain to their levels: the one the bank's keys give.
  virtual std::optional<double> level_gain(const FormatSettings& bank) const;

  // Relinking (see relink_plan.h): the linkers that relink the list; the
  // name the list gives the bank (`plan.bank_name`) and the name the relink
  // ends with (`plan.relinked_name`), from the bank's own; facts of the
  // header that a relink does not reproduce; each tone file's kind, and
  // whether the list can name it (a fact when not); the fact that tone
  // `number`, laid out as the `index`-th tone of `relaid`, lies elsewhere
  // there ("" when it does not); the fact that the relaid bank is larger
  // than the linkers write ("" when it is not).
  virtual RelinkDialect relink_dialect() const = 0;
  virtual void name_relink(const std::string& own_name, bool name_fits, RelinkPlan& plan,
                           std::vector<std::string>& facts) const;
  virtual void add_header_facts(const BankReport& report, std::vector<std::string>& facts) const;
  virtual void assign_tone_files(std::vector<ToneFile>& files,
                                 std::vector<std::string>& facts) const = 0;
  virtual std::string moved_fact(const BankReport& report, int number, const BankLayout& relaid,
                                 size_t index) const = 0;
  virtual std::string too_large_fact(int64_t size) const;
};

// Every format, in the order a file's content is matched against them.
std::span<const BankFormat* const> bank_formats();

// The format whose magic a file's first bytes (up to 32) carry, or null.
const BankFormat* format_of_head(std::span<const uint8_t> head);
// The format of a bank: the one whose magic `head` (its first bytes, up to
// 32) carries, else the one that claims its name (a format without a
// magic, whose files are named so), else the one that matches its content
// alone; null when none does.
const BankFormat* identify_bank_format(const formats::ByteSource& source,
                                       std::span<const uint8_t> head, std::string_view file_name);
// The format without a magic whose files a name names (".pps"), or null.
const BankFormat* format_claiming_name(std::string_view file_name);
// The format a source's first bytes announce, or null.
const BankFormat* detect_bank_format(const formats::ByteSource& source);
// The format of this name ("PZI", "pzi"), or null.
const BankFormat* find_bank_format(std::string_view name);
// The format a file name's extension names, in any case, or null.
const BankFormat* format_for_file_name(std::string_view file_name);
// The formats' names as a list: "PZI, P86 or PPC" with `last` " or ".
std::string format_names(std::string_view last);

// Which formats' default rates a help text names.
enum class RatesOf : uint8_t {
  RatelessFormats,  // the formats whose tones keep no rate of their own
  AllFormats,       // every format (a built PZI bank's tones get its default too)
};
// "16540 for P86, 16000 for PPC": the default rates, for help texts.
std::string default_rates_text(RatesOf which = RatesOf::RatelessFormats);
// The first format whose tones are stored in `encoding` (PPC for ADPCM),
// or null.
const BankFormat* first_format_storing(const SampleEncoding& encoding);
// The default rate of the first format whose tones are stored so (16000
// for ADPCM): what encode makes and decode plays.
uint32_t default_rate_for(const SampleEncoding& encoding);

// The formats one per file.
const BankFormat& pzi_bank_format();
const BankFormat& p86_bank_format();
const BankFormat& ppc_bank_format();
const BankFormat& pvi_bank_format();
const BankFormat& pps_bank_format();

}  // namespace bankkit
