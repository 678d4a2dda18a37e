#include "bankkit/lists/list_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "bankkit/banks/bank_format.h"
#include "bankkit/basics/words.h"
#include "common/fileload.h"
#include "common/listlex.h"
#include "formats/ppc.h"
#include "formats/pzi.h"
#include "formats/wave.h"

namespace bankkit {

std::string_view list_kind_name(ListKind kind) {
  switch (kind) {
    case ListKind::Link:
      return "link";
    case ListKind::LinkPpc:
      return "linkppc";
    case ListKind::Flink:
      return "flink";
  }
  return "link";
}

std::string_view list_kind_program(ListKind kind) {
  switch (kind) {
    case ListKind::Link:
      return "zarnotek link";
    case ListKind::LinkPpc:
      return "zarnotek linkppc";
    case ListKind::Flink:
      return "felskaro link";
  }
  return "zarnotek link";
}

std::optional<ListKind> parse_list_kind(std::string_view name) {
  for (ListKind kind : {ListKind::Link, ListKind::LinkPpc, ListKind::Flink}) {
    if (name == list_kind_name(kind)) return kind;
  }
  return std::nullopt;
}

const char* severity_name(Severity severity) {
  return severity == Severity::Error ? "error" : "warning";
}

namespace {

// The findings of one list, up to kMaxFindings (a list of a million bad
// lines would otherwise take memory in proportion); the rest are counted.
// The checks below are made in the order the linker works in, and go on
// where it stops: the first error is where it stops, and what is found
// after it is marked. The findings kept are the first in that order, so
// those before the stop are never the ones left out.
struct Findings {
  std::vector<Finding> items;
  int64_t dropped = 0;
  bool stopped = false;
};

// The finding added, or null when it is only counted; valid until the next.
Finding* add(Findings& out, int line, Severity severity, const char* kind, std::string message) {
  const bool after = out.stopped;
  const bool stops = !out.stopped && severity == Severity::Error;
  out.stopped = out.stopped || stops;
  if (out.items.size() >= static_cast<size_t>(kMaxFindings)) {
    out.dropped += 1;
    return nullptr;
  }
  out.items.push_back(Finding{line, severity, kind, std::move(message), {}, stops, after});
  return &out.items.back();
}
Finding* error(Findings& out, int line, const char* kind, std::string message) {
  return add(out, line, Severity::Error, kind, std::move(message));
}
Finding* warning(Findings& out, int line, const char* kind, std::string message) {
  return add(out, line, Severity::Warning, kind, std::move(message));
}
// Gives a finding its likely cause, unless it has one.
void hint(Finding* finding, std::string_view text) {
  if (finding != nullptr && finding->hint.empty()) finding->hint = std::string(text);
}

constexpr std::string_view kTabHint = "a space where a TAB belongs?";

// A field of two words or more, as a line whose TAB was typed as a space
// shows one: "1 tone002.wav", "* kit.pzi".
bool has_inner_blank(std::string_view field) {
  const size_t word = field.find_first_not_of(' ');
  if (word == std::string_view::npos) return false;
  const size_t blank = field.find(' ', word);
  return blank != std::string_view::npos &&
         field.find_first_not_of(' ', blank) != std::string_view::npos;
}

// A field or name as a message quotes it; a long one is cut short.
std::string in_quotes(std::string_view text) {
  constexpr size_t kShown = 200;
  if (text.size() <= kShown) return "'" + std::string(text) + "'";
  return "'" + std::string(text.substr(0, kShown)) + "...'";
}

// The list's text as a linker reads it, with the physical line of every
// position (lines end at LF). It holds one copy of the bytes the linker
// reads and nothing per line: a list of four million LFs costs what a list
// of one line does.
class ListText {
 public:
  // Binary: the bytes up to the first zero byte. Text mode: CR LF reads as
  // LF and a 0x1A byte ends the text, then the same.
  ListText(std::span<const uint8_t> bytes, bool text_mode) {
    // What the linker does not read: after a zero byte, or (text) a 0x1A.
    // Text mode translates what comes before (a pair never spans the cut).
    const size_t cut = static_cast<size_t>(
        std::find_if(bytes.begin(), bytes.end(),
                     [&](uint8_t b) { return b == 0 || (text_mode && b == 0x1A); }) -
        bytes.begin());
    text_.assign(reinterpret_cast<const char*>(bytes.data()), cut);
    if (text_mode) {
      text_.resize(static_cast<size_t>(
          tools::translate_text_mode(text_.data(), static_cast<int64_t>(text_.size()))));
    }
    if (cut < bytes.size()) {
      cut_byte_ = bytes[cut];
      for (size_t i = cut; i < bytes.size(); ++i) {
        const uint8_t b = bytes[i];
        if (b != 0 && b != 0x1A && b != '\r' && b != '\n' && b != ' ' && b != '\t') {
          unread_ = true;
          break;
        }
      }
    }
  }

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  // The line of a position: one more than the LFs before it. The readers
  // ask in ascending order, so the LFs are counted from the last answer.
  int line_of(size_t pos) const {
    pos = std::min(pos, text_.size());
    const auto from = text_.begin() + static_cast<std::ptrdiff_t>(std::min(pos, cursor_pos_));
    const auto to = text_.begin() + static_cast<std::ptrdiff_t>(std::max(pos, cursor_pos_));
    const auto lfs = static_cast<int>(std::count(from, to, '\n'));
    cursor_line_ += pos >= cursor_pos_ ? lfs : -lfs;
    cursor_pos_ = pos;
    return cursor_line_;
  }
  // Position after the first LF at or after pos (or the end).
  size_t after_line(size_t pos) const {
    const size_t lf = text_.find('\n', pos);
    return lf == std::string::npos ? text_.size() : lf + 1;
  }
  // Text that follows a zero byte (or 0x1A) and is never read.
  void note_unread(Findings& out, std::string_view program) const {
    if (!unread_) return;
    warning(out, line_of(text_.size()), "list-ends-early",
            std::string(cut_byte_ == 0 ? "a zero byte" : "a 0x1A byte") +
                " ends the list here: " + std::string(program) + " reads nothing after it");
  }

 private:
  std::string text_;
  bool unread_ = false;
  uint8_t cut_byte_ = 0;
  mutable size_t cursor_pos_ = 0;  // the last position asked for, and its line
  mutable int cursor_line_ = 1;
};

// A number field as the linkers read it (see tools::read_list_number), and
// what the field shows beside it.
struct Number {
  int32_t value = 0;
  bool has_digits = false;
  bool trailing = false;  // text after the digits
  bool clamped = false;   // beyond the signed 32-bit range
  size_t digits_end = 0;  // where the digits end in the field
};

Number read_number(std::string_view field) {
  const std::string text(field);
  Number n;
  n.value = tools::read_list_number(text.c_str());
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t d = i;
  while (d < text.size() && std::isdigit(static_cast<unsigned char>(text[d]))) ++d;
  n.has_digits = d > i;
  n.trailing = n.has_digits && d < text.size();
  n.digits_end = d;
  errno = 0;
  const long long wide = std::strtoll(text.c_str(), nullptr, 10);
  n.clamped = errno == ERANGE || wide != n.value;
  return n;
}

// A line's first field that holds its number, a blank and more: the TAB
// after the number typed as a space, and the fields of the line one to the
// left ("1 tone002.wav", TAB, "16540").
bool number_runs_on(std::string_view field, const Number& n) {
  return n.trailing && field[n.digits_end] == ' ' &&
         field.find_first_not_of(' ', n.digits_end) != std::string_view::npos;
}

// The likely cause of a number field that reads otherwise than it shows:
// a space for a TAB, or the letter O or l typed for a digit ("1O", "l6").
std::string number_hint(std::string_view field, const Number& n) {
  if (number_runs_on(field, n)) return std::string(kTabHint);
  size_t i = field.find_first_not_of(' ');
  if (i == std::string_view::npos) return {};
  if (field[i] == '+' || field[i] == '-') ++i;
  bool digit = false;
  bool o = false;
  bool l = false;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == 'O' || c == 'o') {
      o = true;
    } else if (c == 'l') {
      l = true;
    } else {
      return {};
    }
  }
  if (!digit || (!o && !l)) return {};
  return std::string("a letter ") + (o && l ? "O or l" : o ? "O" : "l") + " among the digits?";
}

// A field that reads as another number than it shows: "rate '1654O' has
// text after its digits: read as 1654". An empty field reads as 0 too.
void note_number_text(Findings& out, int line, std::string_view what, std::string_view field,
                      const Number& n) {
  const std::string name(what);
  if (field.empty()) {
    warning(out, line, "number-text", name + " is empty: read as " + std::to_string(n.value));
  } else if (!n.has_digits) {
    hint(warning(out, line, "number-text",
                 name + " " + in_quotes(field) + " holds no number: read as " +
                     std::to_string(n.value)),
         number_hint(field, n));
  } else if (n.trailing) {
    hint(warning(out, line, "number-text",
                 name + " " + in_quotes(field) + " has text after its digits: read as " +
                     std::to_string(n.value)),
         number_hint(field, n));
  }
}

// The TAB-separated fields of a line (without its line end): how many
// there are, and the first kKept of them, which is all any linker reads. A
// line of four million TABs is counted, not kept field by field.
class Fields {
 public:
  static constexpr size_t kKept = 5;

  explicit Fields(std::string_view line)
      : count_(static_cast<size_t>(std::count(line.begin(), line.end(), '\t')) + 1) {
    size_t start = 0;
    for (size_t i = 0; i < std::min(count_, kKept); ++i) {
      const size_t tab = line.find('\t', start);
      kept_[i] = line.substr(start, tab == std::string_view::npos ? tab : tab - start);
      start = tab + 1;
    }
  }

  size_t size() const { return count_; }
  // One of the kept fields: i < min(size(), kKept).
  std::string_view operator[](size_t i) const { return kept_[i]; }

 private:
  std::array<std::string_view, kKept> kept_{};
  size_t count_ = 0;
};

// What a file that should hold raw samples really is.
enum class Sniffed { Raw, Wave, Riff, Bank };
struct Sniff {
  Sniffed what = Sniffed::Raw;
  std::string_view bank;  // the format's name, for Bank
};

Sniff sniff(const formats::ByteSource& source) {
  uint8_t head[kBankHeadSize] = {};
  const int64_t want = std::min<int64_t>(source.size(), kBankHeadSize);
  const int64_t n = want > 0 ? std::max<int64_t>(0, source.read_at(0, head, want)) : 0;
  Sniff s;
  if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0) {
    s.what = std::memcmp(head + 8, "WAVE", 4) == 0 ? Sniffed::Wave : Sniffed::Riff;
  } else if (const BankFormat* format = format_of_head({head, static_cast<size_t>(n)})) {
    s.what = Sniffed::Bank;
    s.bank = format->name();
  }
  return s;
}

// A raw sample file that holds a header: warns and returns true.
bool note_not_raw(Findings& out, int line, const std::string& name, const Sniff& s,
                  std::string_view taken_as) {
  const std::string as(taken_as);
  switch (s.what) {
    case Sniffed::Raw:
      return false;
    case Sniffed::Wave:
      warning(
          out, line, "raw-is-wave",
          in_quotes(name) + " is a WAVE file, taken as " + as + ": its header is taken as sound");
      return true;
    case Sniffed::Riff:
      warning(
          out, line, "raw-is-riff",
          in_quotes(name) + " is a RIFF file, taken as " + as + ": its header is taken as sound");
      return true;
    case Sniffed::Bank:
      warning(out, line, "raw-is-bank",
              in_quotes(name) + " is a " + std::string(s.bank) + " bank, taken as " + as +
                  ": the whole bank, header included, is taken as sound");
      return true;
  }
  return false;
}

// The files a list names, as the caller's opener finds them, and the likely
// cause when one is not found.
class NamedFiles {
 public:
  NamedFiles(const OpenNamed& open, const ListSurroundings& around)
      : open_(open), around_(around) {}

  NamedFile open(const std::string& name) const { return open_(name); }

  // Why `name` is likely not found, or "". `bank_suffix`: the suffix, in
  // its case, by which the linker takes the file as a bank (".PPC"), when
  // the name carries it.
  std::string missing_hint(const std::string& name, std::string_view program,
                           std::string_view bank_suffix) {
    // "kick.wav 8000": a name, a space, then what belongs in the next field.
    const size_t blank = name.find(' ');
    if (blank != std::string::npos && blank > 0 && has_inner_blank(name) &&
        open(name.substr(0, blank)).state != NamedFile::State::Missing) {
      return std::string(kTabHint);
    }
    const size_t slash = name.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string leaf = name.substr(folder.size());
    if (const std::string* other = other_case(folder, leaf)) {
      std::string text = "differs only in case from " + in_quotes(folder + *other);
      if (!bank_suffix.empty() && !other->ends_with(bank_suffix)) {
        text += ": rename that file, as " + std::string(program) +
                " takes a bank only by the extension " + std::string(bank_suffix);
      }
      return text;
    }
    if (!around_.list_folder.empty() && !name.empty() && name[0] != '/' &&
        open(around_.list_folder + name).state != NamedFile::State::Missing) {
      return "it lies beside the list, but " + std::string(program) +
             " looks for it from the folder it runs in";
    }
    return {};
  }

 private:
  // A folder's names by their lower-case form, each set in sorted order.
  using FolderNames = std::map<std::string, std::vector<std::string>>;

  // The names of a folder, read once; null when more folders than are
  // kept are asked for.
  const FolderNames* names_in(const std::string& folder) {
    static constexpr size_t kFoldersKept = 16;
    const auto known = folders_.find(folder);
    if (known != folders_.end()) return &known->second;
    if (!around_.names_in || folders_.size() >= kFoldersKept) return nullptr;
    FolderNames& names = folders_[folder];
    for (std::string& name : around_.names_in(folder)) {
      names[lower_ascii(name)].push_back(std::move(name));
    }
    for (auto& [lower, same] : names) std::sort(same.begin(), same.end());
    return &names;
  }

  // A name in the folder that differs from `leaf` in case alone, or null.
  const std::string* other_case(const std::string& folder, const std::string& leaf) {
    const FolderNames* names = names_in(folder);
    if (names == nullptr) return nullptr;
    const auto same = names->find(lower_ascii(leaf));
    if (same == names->end()) return nullptr;
    for (const std::string& other : same->second) {
      if (other != leaf) return &other;
    }
    return nullptr;
  }

  const OpenNamed& open_;
  const ListSurroundings& around_;
  std::map<std::string, FolderNames> folders_;
};

// What a finding about a file that is not found may say of its cause
// besides what the name shows.
struct InputHint {
  bool shifted = false;          // the line's fields stand one to the left
  std::string_view bank_suffix;  // see NamedFiles::missing_hint
};

// Opens a file the list names as an input; null after the finding.
std::unique_ptr<formats::ByteSource> open_input(Findings& out, int line, const std::string& name,
                                                NamedFiles& files, std::string_view program,
                                                const InputHint& cause = {}) {
  NamedFile file = files.open(name);
  if (file.state == NamedFile::State::Ok) return std::move(file.source);
  const bool missing = file.state == NamedFile::State::Missing;
  Finding* finding = error(out, line, "missing-sample",
                           in_quotes(name) + (missing ? " does not exist" : " is not a file") +
                               ": " + std::string(program) + " refuses the list");
  if (cause.shifted) hint(finding, kTabHint);
  if (missing && finding != nullptr) {
    hint(finding, files.missing_hint(name, program, cause.bank_suffix));
  }
  return nullptr;
}

// The output the list names: a file there that is not a bank of the format
// is replaced by the bank.
void check_output(Findings& out, int line, const std::string& name, const BankFormat& format,
                  const NamedFiles& files, std::string_view program) {
  NamedFile file = files.open(name);
  if (file.state == NamedFile::State::Missing) return;
  if (file.state == NamedFile::State::NotRegular) {
    error(out, line, "output-unwritable",
          in_quotes(name) + " is not a file: " + std::string(program) +
              " cannot write the bank there");
    return;
  }
  if (detect_bank_format(*file.source) != &format) {
    warning(out, line, "output-not-bank",
            in_quotes(name) + " exists and is not a " + std::string(format.name()) +
                " bank: " + std::string(program) + " replaces it with the bank");
  }
}

// The format of the banks a linker writes, from the table of formats: the
// one our unpack relinks with that linker alone. felskaro link writes the
// banks that zarnotek linkppc writes.
const BankFormat& written_by(ListKind kind) {
  const std::string_view linker =
      list_kind_program(kind == ListKind::Flink ? ListKind::LinkPpc : kind);
  for (const BankFormat* format : bank_formats()) {
    const RelinkDialect dialect = format->relink_dialect();
    if (dialect.linker == linker && dialect.converter.empty()) return *format;
  }
  return *bank_formats().front();
}

// --- zarnotek link ---------------------------------------------------------

struct LinkTone {
  int line = 0;
  std::string name;
  bool has_rate = false;
  int rate_line = 0;
  int32_t loop_start = -1;
  int32_t loop_end = -1;
  bool loop_empty = false;
  bool shifted = false;  // its number field ran on with a space: "1 tone002.wav"
};

struct LinkBank {
  int line = 0;
  std::string output;  // empty: the line has none
  int32_t shift = 0;
  std::map<int, LinkTone> tones;
};

// The sample kinds of zarnotek link by extension: the last component's
// last extension, whose start matches .wav, .pc8 or .ppi in any case.
enum class SampleName { Other, Wave, Pc8, Ppi };

SampleName classify_sample_name(std::string_view name) {
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    name.remove_prefix(2);
  }
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return SampleName::Other;
  const std::string_view ext = name.substr(dot);
  static constexpr std::pair<std::string_view, SampleName> kExtensions[] = {
      {".wav", SampleName::Wave}, {".pc8", SampleName::Pc8}, {".ppi", SampleName::Ppi}};
  for (const auto& [start, kind] : kExtensions) {
    if (same_ignoring_case(ext.substr(0, start.size()), start)) return kind;
  }
  return SampleName::Other;
}

std::string wave_fault_text(const formats::WaveCheck& check) {
  const std::string v = std::to_string(check.value);
  switch (check.fault) {
    case formats::WaveFault::FormatTag:
      return "format tag " + v + " (not PCM)";
    case formats::WaveFault::Channels:
      return v + " channels";
    case formats::WaveFault::Rate:
      return "rate " + v + " Hz (above 65535)";
    case formats::WaveFault::Bits:
      return v + " bits";
    case formats::WaveFault::BlockAlign:
      return "block align " + v;
    case formats::WaveFault::None:
      break;
  }
  return "";
}

// A tone's sample: its length in samples, or -1 (after the finding) when
// link refuses it.
int64_t check_link_sample(Findings& out, const LinkTone& tone, NamedFiles& files) {
  constexpr std::string_view kProgram = "zarnotek link";
  const SampleName kind = classify_sample_name(tone.name);
  if (kind == SampleName::Other) {
    Finding* finding =
        error(out, tone.line, "bad-extension",
              in_quotes(tone.name) + " is not named .wav, .pc8 or .ppi: zarnotek link refuses it");
    if (tone.shifted) hint(finding, kTabHint);
    return -1;
  }
  const auto source =
      open_input(out, tone.line, tone.name, files, kProgram, InputHint{tone.shifted, {}});
  if (!source) return -1;
  if (kind != SampleName::Wave) {
    note_not_raw(out, tone.line, tone.name, sniff(*source), "raw 8-bit samples");
    return source->size();
  }
  const formats::WaveRead read = formats::parse_wave_format(*source);
  if (read.status != formats::WaveStatus::Ok) {
    const char* why = read.status == formats::WaveStatus::NoFormatChunk ? " has no format chunk"
                      : read.status == formats::WaveStatus::NoDataChunk ? " has no data chunk"
                      : read.status == formats::WaveStatus::ReadError   ? " cannot be read"
                                                                        : " is not a WAVE file";
    error(out, tone.line, "not-wave", in_quotes(tone.name) + why + ": zarnotek link refuses it");
    return -1;
  }
  const formats::WaveCheck check = formats::classify_wave_format(read.format);
  if (check.fault != formats::WaveFault::None) {
    error(out, tone.line, "not-8bit-mono-wave",
          in_quotes(tone.name) + " is not 8-bit mono PCM WAVE (" + wave_fault_text(check) +
              "): zarnotek link refuses it");
    return -1;
  }
  if (static_cast<int64_t>(read.format.data_size) > read.format.data_available) {
    error(out, tone.line, "wave-data-short",
          in_quotes(tone.name) + "'s data chunk claims " + std::to_string(read.format.data_size) +
              " bytes, the file holds " + std::to_string(read.format.data_available) +
              ": zarnotek link refuses it");
    return -1;
  }
  return read.format.data_size;
}

void check_loop(Findings& out, int number, const LinkTone& tone, int64_t samples) {
  const int32_t s = tone.loop_start;
  const int32_t e = tone.loop_end;
  if (s == -1 && e == -1) return;
  const std::string loop = "tone " + std::to_string(number) + "'s loop " + std::to_string(s) +
                           " to " + std::to_string(e);
  if (s == -1 || e == -1) {
    warning(out, tone.line, "loop-one-point", loop + " sets only one point (-1 is no loop)");
  } else if (s > e) {
    warning(out, tone.line, "loop-reversed", loop + " starts after its end");
  } else if (!tone.loop_empty && (s < 0 || (samples >= 0 && e >= samples))) {
    warning(out, tone.line, "loop-outside",
            loop + " lies outside the tone" +
                (samples >= 0 ? " (samples 0 to " + std::to_string(samples - 1) + ")" : ""));
  }
}

// A tone given again: warns, and keeps the earlier line's rate when this
// one gives none.
void note_link_tone_twice(Findings& out, int line, const Fields& fields, int64_t index,
                          const LinkTone& first, LinkTone& tone) {
  const bool rate_stays = fields.size() < 3 && first.has_rate;
  warning(out, line, "tone-twice",
          "tone " + std::to_string(index) + " is given again (first on line " +
              std::to_string(first.line) + "): this line replaces its file and loop" +
              (rate_stays ? ", and the rate of line " + std::to_string(first.rate_line) + " stays"
                          : ""));
  tone.has_rate = first.has_rate;
  tone.rate_line = first.rate_line;
}

// The rate field of a tone line, the third.
void read_link_rate(Findings& out, int line, const Fields& fields, LinkTone& tone) {
  if (fields.size() < 3) return;
  if (!fields[2].empty()) {
    const Number rate = read_number(fields[2]);
    note_number_text(out, line, "the rate", fields[2], rate);
    const auto stored = static_cast<uint16_t>(rate.value);
    if (rate.has_digits && (rate.clamped || rate.value < 0 || rate.value > 65535)) {
      warning(out, line, "rate-wraps",
              "rate " + std::string(fields[2]) + " does not fit the 16-bit field: stored as " +
                  std::to_string(stored) + (stored == 0 ? " (the sample's default rate)" : " Hz"));
    } else if (rate.has_digits && rate.value == 0) {
      warning(out, line, "rate-default", "rate 0 stands for the sample's default rate");
    }
  }
  tone.has_rate = true;
  tone.rate_line = line;
}

// The loop fields of a tone line, the fourth and fifth, and what follows.
void read_link_loop(Findings& out, int line, const Fields& fields, LinkTone& tone) {
  if (fields.size() == 4) {
    warning(out, line, "loop-dropped",
            "four fields: a loop takes a start and an end (fields 4 and 5), so zarnotek link "
            "drops this one");
  }
  if (fields.size() >= 5) {
    const Number start = read_number(fields[3]);
    const Number end = read_number(fields[4]);
    if (fields[3].empty() && fields[4].empty()) {
      tone.loop_empty = true;
      warning(out, line, "loop-empty",
              "the loop fields are empty: read as a loop of sample 0 alone");
    } else {
      note_number_text(out, line, "the loop start", fields[3], start);
      note_number_text(out, line, "the loop end", fields[4], end);
    }
    tone.loop_start = start.value;
    tone.loop_end = end.value;
  }
  if (fields.size() > 5) {
    warning(out, line, "extra-fields", "zarnotek link does not read the fields after the fifth");
  }
}

void parse_link_tone(Findings& out, int line, const Fields& fields, LinkBank& bank) {
  const Number number = read_number(fields[0]);
  note_number_text(out, line, "the tone number", fields[0], number);
  const int64_t index = static_cast<int64_t>(number.value) - bank.shift;
  if (index < 0 || index >= formats::kPziTones) {
    error(
        out, line, "number-range",
        "tone number " + std::to_string(number.value) +
            (bank.shift != 0 ? " (less the bank's shift " + std::to_string(bank.shift) + ")" : "") +
            " is outside 0 to 127: zarnotek link refuses the list");
    return;
  }
  LinkTone tone;
  tone.line = line;
  tone.name = std::string(fields[1]);
  tone.shifted = number_runs_on(fields[0], number);
  const auto earlier = bank.tones.find(static_cast<int>(index));
  if (earlier != bank.tones.end()) {
    note_link_tone_twice(out, line, fields, index, earlier->second, tone);
  }
  read_link_rate(out, line, fields, tone);
  read_link_loop(out, line, fields, tone);
  bank.tones[static_cast<int>(index)] = std::move(tone);
}

// A bank line: its output and shift.
LinkBank read_link_bank(Findings& out, int line, const Fields& fields) {
  LinkBank bank;
  bank.line = line;
  if (fields.size() < 2 || fields[1].empty()) {
    Finding* finding = error(out, line, "invalid-line",
                             "the bank line names no output file (\"*\", TAB, the name): "
                             "zarnotek link refuses the list");
    if (fields.size() < 2 && has_inner_blank(fields[0])) hint(finding, kTabHint);
  } else {
    bank.output = std::string(fields[1]);
  }
  if (fields.size() >= 3) {
    const Number shift = read_number(fields[2]);
    if (!fields[2].empty()) note_number_text(out, line, "the shift", fields[2], shift);
    bank.shift = shift.value;
  }
  return bank;
}

// The banks of a zarnotek link list, line by line as link reads them.
std::vector<LinkBank> read_link_list(const ListText& list, Findings& out) {
  const std::string& s = list.text();
  std::vector<LinkBank> banks;
  size_t pos = 0;
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == '\r' || c == '\n') {
      ++pos;
      continue;
    }
    const int line = list.line_of(pos);
    const size_t next = list.after_line(pos);
    if (c == ';') {
      pos = next;
      continue;
    }
    // The fields end at CR or LF.
    const size_t end = s.find_first_of("\r\n", pos);
    const Fields fields(
        std::string_view(s).substr(pos, (end == std::string::npos ? s.size() : end) - pos));
    pos = next;
    if (c == '*') {
      if (banks.size() == 16) {
        warning(out, line, "too-many-banks",
                "a 17th bank line: zarnotek link builds the first 16 banks and reads nothing from "
                "here on");
        break;
      }
      banks.push_back(read_link_bank(out, line, fields));
    } else if (banks.empty()) {
      error(out, line, "no-bank-line",
            "a tone line before the first bank line (\"*\", TAB, the name): zarnotek link "
            "refuses the list");
    } else if (fields.size() < 2 || fields[1].empty()) {
      Finding* finding = error(out, line, "invalid-line",
                               "a tone line takes a tone number, TAB and a file name: zarnotek "
                               "link refuses the list");
      if (fields.size() < 2 && has_inner_blank(fields[0])) hint(finding, kTabHint);
    } else {
      parse_link_tone(out, line, fields, banks.back());
    }
  }
  return banks;
}

// The samples of one bank of a link list, in tone order as link checks
// them, and their loops. link stops at the tone whose sample would make
// the bank too large; the finding names the bank's whole size.
void check_link_samples(Findings& out, const LinkBank& bank, NamedFiles& files) {
  int64_t total = formats::kPziDataStart;
  bool over = false;                // past the limit: link stops at that tone
  std::optional<size_t> too_large;  // the finding then made, when it is listed
  for (const auto& [number, tone] : bank.tones) {
    // The loop is the tone line's, read before the sample: its findings are
    // reached when the tone is, also when link stops at its sample.
    const bool reached = !out.stopped;
    const int64_t samples = check_link_sample(out, tone, files);
    const size_t loop_findings = out.items.size();
    check_loop(out, number, tone, samples);
    for (size_t i = loop_findings; i < out.items.size(); ++i) out.items[i].after_stop = !reached;
    if (samples > 0) total += samples;
    if (total > formats::kPziMaxFileSize && !over) {
      over = true;
      if (error(out, bank.line, "too-large", std::string()) != nullptr) {
        too_large = out.items.size() - 1;
      }
    }
  }
  if (too_large) {
    out.items[*too_large].message = in_quotes(bank.output) + " would hold " +
                                    std::to_string(total) +
                                    " bytes, more than a PZI bank can: zarnotek link refuses it";
  }
}

// link reads the whole list first, then checks the samples of every bank,
// then its outputs (one that is an input, one named twice) and writes the
// banks. A bank line without an output is read on as the linker would
// have read it.
void check_link(const ListText& list, Findings& out, NamedFiles& files) {
  const std::vector<LinkBank> banks = read_link_list(list, out);
  list.note_unread(out, "zarnotek link");
  for (const LinkBank& bank : banks) check_link_samples(out, bank, files);
  for (const LinkBank& bank : banks) {
    for (const auto& [number, tone] : bank.tones) {
      const std::string& name = tone.name;  // a lambda may not capture a structured binding
      const auto reader = std::find_if(banks.begin(), banks.end(), [&name](const LinkBank& b) {
        return !b.output.empty() && b.output == name;
      });
      if (reader != banks.end()) {
        error(out, tone.line, "output-is-source",
              in_quotes(tone.name) + " is also the output of line " + std::to_string(reader->line) +
                  ": zarnotek link refuses the list");
      }
    }
  }
  std::map<std::string, int> outputs;
  for (const LinkBank& bank : banks) {
    if (bank.output.empty()) continue;
    const auto [seen, fresh] = outputs.emplace(bank.output, bank.line);
    if (!fresh) {
      error(out, bank.line, "output-twice",
            in_quotes(bank.output) + " is also the output of line " + std::to_string(seen->second) +
                ": zarnotek link refuses the list");
    }
  }
  for (const LinkBank& bank : banks) {
    if (bank.output.empty()) continue;
    check_output(out, bank.line, bank.output, written_by(ListKind::Link), files, "zarnotek link");
  }
}

// --- the PPC lists ---------------------------------------------------------

struct PpcTone {
  int line = 0;
  std::string name;
  int32_t element = 0;
  bool element_given = false;
  int element_line = 0;
  bool shifted = false;  // its number field ran on with a space: "1 k.adp"
};

// A raw ADPCM source: its size, or -1 after the finding when refused.
int64_t check_raw_adpcm(Findings& out, const PpcTone& tone, NamedFiles& files,
                        std::string_view program, bool bank_said) {
  const auto source =
      open_input(out, tone.line, tone.name, files, program, InputHint{tone.shifted, {}});
  if (!source) return -1;
  const int64_t size = source->size();
  const Sniff s = sniff(*source);
  if (!(bank_said && s.what == Sniffed::Bank)) {
    note_not_raw(out, tone.line, tone.name, s, "raw ADPCM");
  }
  if (size % formats::kPpcBlockSize != 0) {
    error(out, tone.line, "block-size",
          in_quotes(tone.name) + " holds " + std::to_string(size) +
              " bytes, not a whole number of 32-byte blocks: " + std::string(program) +
              " refuses it");
    return -1;
  }
  return size;
}

void check_ppc_total(Findings& out, int line, int64_t total, std::string_view program) {
  if (total > formats::kPpcMaxBankSize) {
    error(out, line, "too-large",
          "the bank would hold " + std::to_string(total) + " bytes, more than " +
              std::to_string(formats::kPpcMaxBankSize) + ": " + std::string(program) +
              " refuses it");
  }
}

// The number at the start of a record, read as tools::read_list_number
// reads it: white space (line ends too) is skipped first, so the number of
// a record may stand several lines further on. Records that share one run
// of white space share its number, which is read once: the walk stays
// linear however long the run.
class LeadingNumbers {
 public:
  int32_t read(const std::string& s, size_t pos) {
    if (pos >= run_from_ && pos < run_to_) return value_;
    size_t p = pos;
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
    run_from_ = pos;
    run_to_ = std::max(p, pos + 1);
    const bool negative = p < s.size() && s[p] == '-';
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    int64_t v = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
      v = std::min<int64_t>(v * 10 + (s[p] - '0'), int64_t{INT32_MAX} + 1);
      ++p;
    }
    if (negative) v = -v;
    value_ = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return value_;
  }

 private:
  size_t run_from_ = 0;
  size_t run_to_ = 0;
  int32_t value_ = 0;
};

// What a PPC list names: its output and its tones by number.
struct PpcList {
  int outputs = 0;  // output lines read
  std::string output;
  int output_line = 0;
  std::map<int, PpcTone> tones;
};

// The tones of a PPC list, their sizes (`size_of`: -1 for a tone that is
// refused) added up, and its output: in the order both linkers check them.
void check_ppc_bank(Findings& out, const PpcList& ppc, ListKind kind, const NamedFiles& files,
                    const std::function<int64_t(const PpcTone&)>& size_of) {
  const std::string program(list_kind_program(kind));
  int64_t total = formats::kPpcTableEnd;
  for (const auto& [number, tone] : ppc.tones) {
    const int64_t size = size_of(tone);
    if (size > 0) total += size;
  }
  check_ppc_total(out, ppc.output_line, total, program);
  if (ppc.output.empty()) return;
  for (const auto& [number, tone] : ppc.tones) {
    if (tone.name == ppc.output) {
      error(out, tone.line, "output-is-source",
            in_quotes(tone.name) + " is also the bank's output: " + program + " refuses the list");
    }
  }
  check_output(out, ppc.output_line, ppc.output, written_by(kind), files, program);
}

// A record of zarnotek linkppc that does not start a line.
void note_mid_line(Findings& out, int line, const std::string& s, size_t pos) {
  // Up to the line end, or a little more than a message quotes.
  size_t end = pos;
  while (end < s.size() && s[end] != '\n' && end - pos <= 200) ++end;
  warning(out, line, "mid-line-record",
          "zarnotek linkppc reads what follows the file name's TAB (" +
              in_quotes(std::string_view(s).substr(pos, end - pos)) + ") as a line of its own");
}

// The PPC name line at `pos`; where linkppc reads on.
size_t read_linkppc_name(ListText& list, size_t pos, int line, PpcList& ppc, Findings& out) {
  // The lexer's calls take the text as writable; none of them writes.
  std::string& s = list.text();
  ppc.outputs += 1;
  char* field = tools::next_field(s.data() + pos, 1);
  const int64_t length = field != nullptr ? tools::field_length(field) : 0;
  if (ppc.outputs > 1) {
    error(out, line, "second-output",
          "a second PPC name line: zarnotek linkppc takes one and refuses the list");
  } else if (length == 0) {
    Finding* finding = error(out, line, "no-output",
                             "the PPC name line names no file (\"*\", TAB, the name): zarnotek "
                             "linkppc refuses the list");
    const std::string_view first(s.data() + pos,
                                 static_cast<size_t>(tools::field_length(s.data() + pos)));
    if (field == nullptr && has_inner_blank(first)) hint(finding, kTabHint);
  } else {
    ppc.output.assign(field, static_cast<size_t>(length));
    ppc.output_line = line;
  }
  return length == 0 ? list.after_line(pos) : static_cast<size_t>(field - s.data()) + length + 1;
}

// The tone line at `pos`, whose number linkppc reads as `tone`; where
// linkppc reads on.
size_t read_linkppc_tone(ListText& list, size_t pos, int line, int32_t tone, PpcList& ppc,
                         Findings& out) {
  std::string& s = list.text();
  char* const at = s.data() + pos;
  if (ppc.outputs == 0) {
    error(out, line, "no-bank-line",
          "a tone line before the PPC name line (\"*\", TAB, the name): zarnotek linkppc "
          "refuses the list");
  }
  const std::string_view first(at, static_cast<size_t>(tools::field_length(at)));
  // The reader's number may run on past the first field (white space and
  // TABs are skipped before the digits): the value shown is the one read.
  Number number = read_number(first);
  number.value = tone;
  note_number_text(out, line, "the tone number", first, number);
  char* field = tools::next_field(at, 1);
  const int64_t length = field != nullptr ? tools::field_length(field) : 0;
  if (tone < 0 || tone >= formats::kPpcElements) {
    error(out, line, "number-range",
          "tone number " + std::to_string(tone) +
              " is outside 0 to 255: zarnotek linkppc "
              "refuses the list");
    return list.after_line(pos);
  }
  if (length == 0) {
    Finding* finding = error(out, line, "invalid-line",
                             "a tone line takes a tone number, TAB and a file name: zarnotek "
                             "linkppc refuses the list");
    if (field == nullptr && has_inner_blank(first)) hint(finding, kTabHint);
    return list.after_line(pos);
  }
  PpcTone entry;
  entry.line = line;
  entry.name.assign(field, static_cast<size_t>(length));
  entry.shifted = number_runs_on(first, number);
  const auto earlier = ppc.tones.find(tone);
  if (earlier != ppc.tones.end()) {
    warning(out, line, "tone-twice",
            "tone " + std::to_string(tone) + " is given again (first on line " +
                std::to_string(earlier->second.line) + "): this line's file replaces it");
  }
  ppc.tones[tone] = std::move(entry);
  return static_cast<size_t>(field - s.data()) + length + 1;
}

void check_linkppc(ListText& list, Findings& out, NamedFiles& files) {
  constexpr std::string_view kProgram = "zarnotek linkppc";
  const std::string& s = list.text();
  PpcList ppc;
  LeadingNumbers numbers;
  size_t pos = 0;
  while (pos < s.size()) {
    const int line = list.line_of(pos);
    const char c = s[pos];
    if (pos > 0 && s[pos - 1] != '\n' && c != '\n' && c != ';') note_mid_line(out, line, s, pos);
    if (c == '*') {
      pos = read_linkppc_name(list, pos, line, ppc, out);
    } else if (c == ';' || c == '\n') {
      pos = list.after_line(pos);
    } else {
      pos = read_linkppc_tone(list, pos, line, numbers.read(s, pos), ppc, out);
    }
  }
  list.note_unread(out, kProgram);
  if (ppc.outputs == 0) {
    error(out, 0, "no-output",
          "no PPC name line (\"*\", TAB, the name): zarnotek linkppc writes nothing, and says "
          "nothing");
  }
  check_ppc_bank(out, ppc, ListKind::LinkPpc, files, [&](const PpcTone& tone) {
    return check_raw_adpcm(out, tone, files, kProgram, false);
  });
}

// An element of a source bank named .PPC: its size, or -1 after the
// finding when refused.
int64_t check_bank_element(Findings& out, const PpcTone& tone, NamedFiles& files) {
  constexpr std::string_view kProgram = "felskaro link";
  const auto source =
      open_input(out, tone.line, tone.name, files, kProgram, InputHint{tone.shifted, ".PPC"});
  if (!source) return -1;
  const formats::PpcRead read = formats::read_ppc_table(*source);
  if (read.check == formats::PpcCheck::TooShort) {
    error(out, tone.line, "source-bank-short",
          in_quotes(tone.name) + " is shorter than a PPC bank's table: felskaro link refuses it");
    return -1;
  }
  if (read.check != formats::PpcCheck::Ok) {
    error(out, tone.line, "missing-sample",
          in_quotes(tone.name) + " cannot be read: felskaro link refuses it");
    return -1;
  }
  if (!formats::ppc_has_magic(read.table.header)) {
    warning(out, tone.line, "source-not-bank",
            in_quotes(tone.name) +
                " is named .PPC but is no PPC bank: felskaro link reads its table all the same");
  }
  if (!formats::ppc_size_consistent(read.table.next_address, source->size())) {
    warning(out, tone.line, "source-bank-size",
            in_quotes(tone.name) + "'s next address does not match its size");
  }
  const std::string element = "element " + std::to_string(tone.element);
  if (tone.element < 0 || tone.element >= formats::kPpcElements) {
    error(out, tone.element_line, "number-range",
          element + " is outside 0 to 255: felskaro link refuses it");
    return -1;
  }
  const formats::PpcEntry entry = read.table.entries[static_cast<size_t>(tone.element)];
  if (entry.start == 0) {
    error(out, tone.line, "element-missing",
          in_quotes(tone.name) + " holds no " + element + ": felskaro link refuses it");
    return -1;
  }
  const int64_t offset = formats::ppc_address_to_offset(entry.start);
  const int64_t size = formats::ppc_element_size(entry);
  if (entry.start < formats::kPpcFirstAddress || size < 0 || offset + size > source->size()) {
    error(out, tone.line, "element-bad",
          in_quotes(tone.name) + "'s " + element +
              " does not lie inside the file: felskaro link refuses it");
    return -1;
  }
  return size;
}

// The output line of a felskaro link list.
void read_flink_output(Findings& out, int line, const Fields& fields, PpcList& ppc) {
  if (ppc.outputs > 0) {
    warning(out, line, "output-twice",
            "a second output line: felskaro link drops the name of line " +
                std::to_string(ppc.output_line) + " for this one");
  }
  ppc.outputs += 1;
  // felskaro cuts a line into three fields; a TAB after the third ends it.
  // An output line without a name counts only when no later one names the
  // bank (see check_flink).
  ppc.output = fields.size() >= 2 ? std::string(fields[1]) : std::string();
  ppc.output_line = line;
}

// A tone given again: warns, and keeps the earlier line's element number
// when this one gives none.
void note_flink_tone_twice(Findings& out, int line, int number, size_t taken, const PpcTone& before,
                           PpcTone& tone) {
  const bool element_stays = taken < 3 && before.element_given;
  warning(out, line, "tone-twice",
          "tone " + std::to_string(number) + " is given again (first on line " +
              std::to_string(before.line) + "): this line's source replaces it" +
              (element_stays ? ", and the element number " + std::to_string(before.element) +
                                   " of line " + std::to_string(before.element_line) + " stays"
                             : ""));
  tone.element = before.element;
  tone.element_given = before.element_given;
  tone.element_line = before.element_line;
}

// A tone line of a felskaro link list (its first field is not empty).
void read_flink_tone(Findings& out, int line, const Fields& fields, PpcList& ppc) {
  // felskaro cuts a line into three fields; a TAB after the third ends it.
  const size_t taken = std::min<size_t>(fields.size(), 3);
  const std::string_view first = fields[0];
  const Number number = read_number(first);
  if (first[0] == '*') {
    hint(warning(out, line, "star-field",
                 "the first field " + in_quotes(first) +
                     " is not \"*\" alone: felskaro link reads the line as one for tone " +
                     std::to_string(number.value)),
         fields.size() < 2 && has_inner_blank(first) ? kTabHint : std::string_view());
  } else {
    note_number_text(out, line, "the tone number", first, number);
  }
  if (number.value < 0 || number.value >= formats::kPpcElements) {
    error(out, line, "number-range",
          "tone number " + std::to_string(number.value) +
              " is outside 0 to 255: felskaro link refuses the list");
    return;
  }
  if (taken < 2 || fields[1].empty()) {
    Finding* finding = error(out, line, "invalid-line",
                             "a tone line takes a tone number, TAB and a file name: felskaro "
                             "link refuses the list");
    if (taken < 2 && has_inner_blank(first)) hint(finding, kTabHint);
    return;
  }
  PpcTone tone;
  tone.line = line;
  tone.name = std::string(fields[1]);
  tone.shifted = first[0] != '*' && number_runs_on(first, number);
  const auto earlier = ppc.tones.find(number.value);
  if (earlier != ppc.tones.end()) {
    note_flink_tone_twice(out, line, number.value, taken, earlier->second, tone);
  }
  if (taken >= 3) {
    const Number element = read_number(fields[2]);
    if (!fields[2].empty()) note_number_text(out, line, "the element number", fields[2], element);
    tone.element = element.value;
    tone.element_given = true;
    tone.element_line = line;
  }
  if (fields.size() > 3) {
    warning(out, line, "extra-fields", "felskaro link does not read the fields after the third");
  }
  ppc.tones[number.value] = std::move(tone);
}

// A felskaro link source: an element of a bank named .PPC, else raw ADPCM.
// Its size, or -1 after the finding when refused.
int64_t check_flink_source(Findings& out, const PpcTone& tone, NamedFiles& files) {
  if (tone.name.size() >= 4 && tone.name.compare(tone.name.size() - 4, 4, ".PPC") == 0) {
    return check_bank_element(out, tone, files);
  }
  const bool lower_bank = ends_with_ignoring_case(tone.name, ".ppc");
  if (lower_bank) {
    hint(warning(out, tone.line, "lower-case-bank",
                 in_quotes(tone.name) +
                     " does not end in upper-case .PPC: felskaro link takes the whole file as "
                     "raw ADPCM, header included" +
                     (tone.element_given ? ", not its element " + std::to_string(tone.element)
                                         : std::string())),
         "the bank extension in the wrong case: named " +
             in_quotes(tone.name.substr(0, tone.name.size() - 4) + ".PPC") +
             ", it is read as a bank");
  } else if (tone.element_given) {
    warning(out, tone.element_line, "element-unused",
            "an element number for the raw ADPCM source " + in_quotes(tone.name) +
                ": felskaro link does not use it");
  }
  return check_raw_adpcm(out, tone, files, "felskaro link", lower_bank);
}

void check_flink(const ListText& list, Findings& out, NamedFiles& files) {
  const std::string& s = list.text();
  PpcList ppc;
  size_t pos = 0;
  while (pos < s.size()) {
    const int line = list.line_of(pos);
    const size_t lf = s.find('\n', pos);
    const std::string_view whole =
        std::string_view(s).substr(pos, (lf == std::string::npos ? s.size() : lf) - pos);
    pos = list.after_line(pos);
    const Fields fields(whole);
    const std::string_view first = fields[0];
    if (first.empty()) {
      if (whole.find_first_not_of("\t \r") != std::string_view::npos) {
        warning(out, line, "skipped-line", "the line begins with a TAB: felskaro link skips it");
      }
    } else if (first == "*") {
      read_flink_output(out, line, fields, ppc);
    } else if (first[0] != ';') {
      read_flink_tone(out, line, fields, ppc);
    }
  }
  list.note_unread(out, "felskaro link");
  // felskaro link reads the whole list before it looks for the output's
  // name: the last output line's.
  if (ppc.outputs == 0) {
    error(out, 0, "no-output",
          "no output line (\"*\", TAB, the name): felskaro link writes nothing");
  } else if (ppc.output.empty()) {
    error(out, ppc.output_line, "no-output",
          "the output line names no file (\"*\", TAB, the name): felskaro link refuses the "
          "list");
  }
  check_ppc_bank(out, ppc, ListKind::Flink, files,
                 [&](const PpcTone& tone) { return check_flink_source(out, tone, files); });
}

}  // namespace

std::vector<Finding> check_list(std::span<const uint8_t> bytes, ListKind kind,
                                const OpenNamed& open, const ListSurroundings& around) {
  Findings out;
  ListText list(bytes, kind != ListKind::Link);
  NamedFiles files(open, around);
  switch (kind) {
    case ListKind::Link:
      check_link(list, out, files);
      break;
    case ListKind::LinkPpc:
      check_linkppc(list, out, files);
      break;
    case ListKind::Flink:
      check_flink(list, out, files);
      break;
  }
  // Line order, the list as a whole last; findings of one line keep theirs.
  std::stable_sort(out.items.begin(), out.items.end(), [](const Finding& a, const Finding& b) {
    const int la = a.line == 0 ? INT32_MAX : a.line;
    const int lb = b.line == 0 ? INT32_MAX : b.line;
    return la < lb;
  });
  if (out.dropped > 0) {
    Finding more;
    more.kind = "more-findings";
    more.message = std::to_string(out.dropped) + " more findings, not listed";
    out.items.push_back(std::move(more));
  }
  return std::move(out.items);
}

namespace {

// The kinds a list may be of, narrowed line by line, and why.
class KindNarrowing {
 public:
  const std::vector<ListKind>& kinds() const { return kinds_; }
  const std::string& evidence() const { return evidence_; }

  // Narrows the kinds to `allowed`, keeping why.
  void narrow(int line, const std::vector<ListKind>& allowed, const std::string& why) {
    std::vector<ListKind> left;
    for (ListKind k : kinds_) {
      if (std::find(allowed.begin(), allowed.end(), k) != allowed.end()) left.push_back(k);
    }
    if (left.size() == kinds_.size()) return;
    std::vector<std::string> names;
    for (ListKind k : allowed) names.emplace_back(list_kind_name(k));
    evidence_ += (evidence_.empty() ? "" : "; ") + std::string("line ") + std::to_string(line) +
                 " " + why + " (" + join_words(names, " or ") + ")";
    kinds_ = std::move(left);
  }

  // What one line of the list (without its line end) allows.
  void read(int line, std::string_view text) {
    if (text.empty() || text[0] == ';') return;
    const Fields fields(text);
    if (text[0] == '*') {
      outputs_ += 1;
      if (outputs_ == 2) narrow(line, {ListKind::Link, ListKind::Flink}, "is a second output line");
      if (fields.size() >= 2 && ends_with_ignoring_case(fields[1], ".pzi")) {
        narrow(line, {ListKind::Link}, "names a PZI bank as the output");
      } else if (fields.size() >= 2 && ends_with_ignoring_case(fields[1], ".ppc")) {
        narrow(line, {ListKind::LinkPpc, ListKind::Flink}, "names a PPC bank as the output");
      }
      return;
    }
    if (fields.size() < 2) return;
    const std::string_view name = fields[1];
    if (classify_sample_name(name) != SampleName::Other) {
      narrow(line, {ListKind::Link}, "names a WAVE, .pc8 or .ppi file");
    } else if (fields.size() >= 4) {
      narrow(line, {ListKind::Link}, "gives a loop");
    } else if (fields.size() == 3 && !fields[2].empty()) {
      if (ends_with_ignoring_case(name, ".ppc")) {
        narrow(line, {ListKind::Flink}, "names an element of a PPC bank");
      } else {
        narrow(line, {ListKind::Link}, "gives a rate");
      }
    }
  }

 private:
  std::vector<ListKind> kinds_ = {ListKind::Link, ListKind::LinkPpc, ListKind::Flink};
  std::string evidence_;
  int outputs_ = 0;
};

}  // namespace

KindGuess guess_list_kind(std::span<const uint8_t> bytes) {
  const ListText list(bytes, true);
  const std::string& s = list.text();
  KindNarrowing narrowing;
  size_t pos = 0;
  while (pos < s.size() && !narrowing.kinds().empty()) {
    const int line = list.line_of(pos);
    const size_t lf = s.find('\n', pos);
    std::string_view text =
        std::string_view(s).substr(pos, (lf == std::string::npos ? s.size() : lf) - pos);
    pos = list.after_line(pos);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    narrowing.read(line, text);
  }
  return KindGuess{narrowing.kinds(), narrowing.evidence()};
}

}  // namespace bankkit
