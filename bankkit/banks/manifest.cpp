#include "bankkit/banks/manifest.h"

#include <fmt/format.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <utility>

#include "bankkit/banks/toml_shape.h"
#include "bankkit/basics/utf8.h"
#include "bankkit/basics/words.h"
#include "bankkit/encodings/sample_encoding.h"
#include "bankkit/files/output_paths.h"
#include "formats/adpcm.h"

namespace bankkit {

namespace {

constexpr int64_t kMinRate = 1;
constexpr int64_t kMaxRate = 65535;

// A TOML basic string holding `text` (which is UTF-8).
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// A key as messages show it: 'rate', or quoted as TOML writes it when it
// is not a bare key.
std::string shown_key(std::string_view key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_' || ch == '-';
  });
  return bare ? fmt::format("'{}'", key) : toml_string(key);
}

// The formats' names as a manifest writes them: "pzi", "p86" or "ppc".
std::string format_values() {
  std::vector<std::string> values;
  for (const BankFormat* format : bank_formats()) {
    values.push_back(toml_string(lower_ascii(format->name())));
  }
  return join_words(values, " or ");
}

// The extensions that name a format: ".pzi, .p86 or .ppc".
std::string format_extensions() {
  std::vector<std::string> all;
  for (const BankFormat* format : bank_formats()) {
    for (const std::string_view extension : format->extensions()) all.emplace_back(extension);
  }
  return join_words(all, " or ");
}

// A number as a manifest writes it: shortest form that reads back the
// same, always with a fraction or an exponent.
std::string number_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

std::string tone_range_text(const BankFormat& format) {
  return fmt::format("a {} bank holds tones 0 to {}", format.name(), format.entries() - 1);
}

// A path given in the manifest, as the program opens it.
std::string resolved(std::string_view folder, std::string_view text) {
  if (!text.empty() && text.front() == '/') return std::string(text);
  return path_in(folder, text);
}

// One key of a table with its value and line.
struct Entry {
  std::string_view key;
  const toml::node* node = nullptr;
  int line = 0;
};

// A table's keys in the order they are written.
std::vector<Entry> entries_of(const toml::table& table) {
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, Entry>> keyed;
  for (auto&& [key, node] : table) {
    const toml::source_position at = key.source().begin;
    keyed.push_back({{at.line, at.column},
                     Entry{key.str(), &node,
                           static_cast<int>(at.line != 0 ? at.line : node.source().begin.line)}});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> out;
  for (auto& k : keyed) out.push_back(k.second);
  return out;
}

const Entry* find_entry(const std::vector<Entry>& entries, std::string_view key) {
  for (const Entry& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

// The key of this name among a format's own keys, or null.
const FormatKey* format_key(std::span<const FormatKey> keys, std::string_view name) {
  for (const FormatKey& key : keys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

// Whether some format has a key of this name, for the bank or for a tone.
bool any_format_has(std::string_view name, bool for_tones) {
  for (const BankFormat* format : bank_formats()) {
    if (format_key(for_tones ? format->tone_keys() : format->bank_keys(), name)) return true;
  }
  return false;
}

// The tables of a manifest: the bank's (its top level) and a tone's.
enum class Table : uint8_t { Bank, Tone };

// The keys every format takes, by table, in the order a near miss is
// matched against them.
constexpr std::string_view kBankKeys[] = {"format", "output",     "rate", "dither",
                                          "search", "tone",       "gain", "normalize",
                                          "trim",   "trim_start", "fade", "max_seconds"};
constexpr std::string_view kToneKeys[] = {"number",     "file", "bank",       "tone",      "rate",
                                          "loop",       "gain", "normalize",  "from_rate", "trim",
                                          "trim_start", "fade", "max_seconds"};

std::span<const std::string_view> common_keys(Table table) {
  if (table == Table::Bank) return kBankKeys;
  return kToneKeys;
}

bool known_key(Table table, std::string_view key) {
  const std::span<const std::string_view> keys = common_keys(table);
  return std::find(keys.begin(), keys.end(), key) != keys.end() ||
         any_format_has(key, table == Table::Tone);
}

// True when `a` and `b` differ by at most one slip of a letter: its case
// anywhere, one letter changed, added or left out, or two side by side
// swapped.
bool one_slip_apart(std::string_view a, std::string_view b) {
  const std::string x = lower_ascii(a);
  const std::string y = lower_ascii(b);
  if (x == y) return true;
  const std::string& longer = x.size() >= y.size() ? x : y;
  const std::string& shorter = x.size() >= y.size() ? y : x;
  if (longer.size() - shorter.size() > 1) return false;
  size_t i = 0;
  while (i < shorter.size() && shorter[i] == longer[i]) ++i;
  if (longer.size() != shorter.size()) {
    return longer.compare(i + 1, std::string::npos, shorter, i) == 0;
  }
  if (longer.compare(i + 1, std::string::npos, shorter, i + 1) == 0) return true;
  return i + 1 < x.size() && x[i] == y[i + 1] && x[i + 1] == y[i] &&
         x.compare(i + 2, std::string::npos, y, i + 2) == 0;
}

// The first of `keys` one slip away from `key`, or empty.
std::string_view near_key(std::string_view key, std::span<const std::string_view> keys) {
  for (const std::string_view k : keys) {
    if (one_slip_apart(key, k)) return k;
  }
  return {};
}

// The key of this table one slip from `key`, which is not one (among the
// keys of `format`, or of every format while none is decided); empty when
// there is none.
std::string_view near_known_key(std::string_view key, Table table, const BankFormat* format) {
  std::vector<std::string_view> keys(common_keys(table).begin(), common_keys(table).end());
  for (const BankFormat* f : bank_formats()) {
    if (format != nullptr && f != format) continue;
    for (const FormatKey& k : table == Table::Bank ? f->bank_keys() : f->tone_keys()) {
      keys.push_back(k.name);
    }
  }
  return near_key(key, keys);
}

// "unknown key 'rat'", with its likely cause where there is one: a key of
// the other kind of table, or one slip from a key of this one.
std::string unknown_key(std::string_view key, Table table, const BankFormat* format) {
  std::string out = "unknown key " + shown_key(key);
  const Table other = table == Table::Bank ? Table::Tone : Table::Bank;
  if (known_key(other, key)) {
    return out + (table == Table::Bank ? ": a key of a [[tone]] table, not of the bank"
                                       : ": a key of the whole bank, which goes above the first "
                                         "[[tone]]");
  }
  const std::string_view near = near_known_key(key, table, format);
  return near.empty() ? out : out + ": " + shown_key(near) + "?";
}

bool at_most_0(double value) { return value <= 0; }
bool at_least_0(double value) { return value >= 0; }
bool above_0(double value) { return value > 0; }

// A format key's value as a manifest writes it.
std::string format_value_text(const FormatKey& key, const FormatValue& value);

// Puts a value read in `out`; the failure that kept it otherwise.
template <class T, class Out>
Status keep(Result<T> read, Out& out) {
  if (!read) return read.failure();
  out = std::move(*read);
  return {};
}

// Reads one manifest, going on past each problem to find the others.
class Reader {
 public:
  Reader(std::string_view name, Manifest& manifest) : name_(name), m_(manifest) {}

  void read(const toml::table& root, std::string_view output_override) {
    const std::vector<Entry> top = entries_of(root);
    // 'format' misspelt is told once, as the slip.
    bool format_misspelt = false;
    for (const Entry& e : top) {
      if (!known_key(Table::Bank, e.key) &&
          near_known_key(e.key, Table::Bank, nullptr) == "format") {
        format_misspelt = true;
      }
    }
    read_format(top, output_override, format_misspelt);
    for (const Entry& e : top) {
      if (!known_key(Table::Bank, e.key)) {
        note(fail(e.line, "", unknown_key(e.key, Table::Bank, m_.format)));
        continue;
      }
      if (e.key != "output" && e.key != "tone") m_.key_lines[std::string(e.key)] = e.line;
      read_setting(e);
    }
    if (m_.gain_db && m_.normalize_dbfs) {
      note(fail(std::max(m_.key_lines["gain"], m_.key_lines["normalize"]), "",
                "give 'gain' or 'normalize', not both"));
    }
    if (const Entry* tones = find_entry(top, "tone")) read_tones(*tones);
    std::stable_sort(
        m_.tones.begin(), m_.tones.end(),
        [](const ManifestTone& a, const ManifestTone& b) { return a.number < b.number; });
  }

  // Every problem found, with the line it names (0: the manifest as a
  // whole), in the order found.
  std::vector<std::pair<int, Failure>> take_problems() { return std::move(problems_); }

 private:
  // A problem at `line` of the manifest ("drums.toml:7"), or of the
  // manifest as a whole when it is 0; `prefix` names the tone ("tone 2: ").
  Failure fail(int line, std::string_view prefix, std::string_view what) const {
    return Failure{line > 0 ? fmt::format("{}:{}", name_, line) : std::string(name_),
                   fmt::format("{}{}", prefix, what)};
  }

  // Keeps a problem found, or none.
  void note(Status status) {
    if (!status) note(status.failure());
  }
  void note(Failure failure) {
    // Every failure here is made by fail(): the manifest's name, then ":"
    // and the line when there is one.
    const int line =
        failure.what.size() > name_.size() ? std::atoi(failure.what.c_str() + name_.size() + 1) : 0;
    problems_.emplace_back(line, std::move(failure));
  }

  // --- Values ------------------------------------------------------------

  Result<int64_t> integer(const Entry& e, std::string_view prefix) const {
    const auto* value = e.node->as_integer();
    if (value == nullptr) return fail(e.line, prefix, shown_key(e.key) + " must be an integer");
    return value->get();
  }

  Result<int64_t> integer_in(const Entry& e, std::string_view prefix, int64_t low,
                             int64_t high) const {
    const Result<int64_t> value = integer(e, prefix);
    if (value && (*value < low || *value > high)) {
      return fail(e.line, prefix,
                  fmt::format("{} must be {} to {}, not {}", shown_key(e.key), low, high, *value));
    }
    return value;
  }

  Result<uint32_t> rate(const Entry& e, std::string_view prefix) const {
    const Result<int64_t> value = integer_in(e, prefix, kMinRate, kMaxRate);
    if (!value) return value.failure();
    return static_cast<uint32_t>(*value);
  }

  Result<double> real(const Entry& e, std::string_view prefix) const {
    double value = 0;
    if (const auto* i = e.node->as_integer()) {
      value = static_cast<double>(i->get());
    } else if (const auto* f = e.node->as_floating_point()) {
      value = f->get();
    } else {
      return fail(e.line, prefix, shown_key(e.key) + " must be a number");
    }
    if (!std::isfinite(value)) {
      return fail(e.line, prefix, shown_key(e.key) + " must be a finite number");
    }
    return value;
  }

  // A number that `fits`, said in `rule` otherwise: "'fade' must be 0
  // (seconds) or more, not -1.0".
  Result<double> real_where(const Entry& e, std::string_view prefix, bool (*fits)(double),
                            std::string_view rule) const {
    const Result<double> value = real(e, prefix);
    if (value && !fits(*value)) {
      return fail(
          e.line, prefix,
          fmt::format("{} must be {}, not {}", shown_key(e.key), rule, number_text(*value)));
    }
    return value;
  }

  Result<bool> boolean(const Entry& e, std::string_view prefix) const {
    const auto* value = e.node->as_boolean();
    if (value == nullptr) return fail(e.line, prefix, shown_key(e.key) + " must be true or false");
    return value->get();
  }

  Result<std::string> string(const Entry& e, std::string_view prefix) const {
    const auto* value = e.node->as_string();
    if (value == nullptr) return fail(e.line, prefix, shown_key(e.key) + " must be a string");
    return value->get();
  }

  // A path: a string, not empty, with no NUL in it.
  Result<std::string> path(const Entry& e, std::string_view prefix) const {
    Result<std::string> text = string(e, prefix);
    if (!text) return text;
    if (text->empty()) return fail(e.line, prefix, shown_key(e.key) + " is empty");
    if (text->find('\0') != std::string::npos) {
      return fail(e.line, prefix, shown_key(e.key) + " holds a NUL character");
    }
    return text;
  }

  Failure not_for_format(const Entry& e, std::string_view prefix) const {
    return fail(e.line, prefix,
                fmt::format("{} does not apply to a {} bank", shown_key(e.key), m_.format->name()));
  }

  // Whether a key that only some formats take applies here: a problem when
  // the format does not take it; true while no format is decided, so that
  // its value is still checked.
  bool applies(const Entry& e, std::string_view prefix, bool (*takes)(const BankFormat&)) {
    if (m_.format == nullptr || takes(*m_.format)) return true;
    note(not_for_format(e, prefix));
    return false;
  }

  // --- The bank's settings -------------------------------------------------

  // The output and the format, which the other keys are checked against;
  // the format stays null when neither decides one (told unless a key was
  // likely meant to be 'format').
  void read_format(const std::vector<Entry>& top, std::string_view output_override,
                   bool format_misspelt) {
    // 'output' is checked even where -o replaces it.
    if (const Entry* e = find_entry(top, "output")) {
      const Status read = keep(path(*e, ""), m_.output_text);
      note(read);
      if (read) {
        m_.output = resolved(m_.folder, m_.output_text);
        m_.output_line = e->line;
      }
    }
    if (!output_override.empty()) {
      m_.output = std::string(output_override);
      m_.output_text.clear();
      m_.output_line = 0;
    }
    const std::string output_name =
        output_override.empty() ? m_.output_text : std::string(output_override);
    const BankFormat* named = m_.output.empty() ? nullptr : format_for_file_name(m_.output);
    m_.format = named;
    const Entry* e = find_entry(top, "format");
    if (e == nullptr) {
      if (named == nullptr && !format_misspelt) {
        note(fail(0, "",
                  fmt::format("no format: give 'format' ({}) or an output named {}",
                              format_values(), format_extensions())));
      }
      return;
    }
    const Result<std::string> value = string(*e, "");
    if (!value) return note(value.failure());
    const BankFormat* given = find_bank_format(*value);
    if (given == nullptr) {
      return note(
          fail(e->line, "",
               fmt::format("'format' must be {}, not {}", format_values(), toml_string(*value))));
    }
    m_.format = given;
    if (named != nullptr && named != given) {
      note(fail(e->line, "",
                fmt::format("'format' says {} but the output's name {} says {}", given->name(),
                            output_name, named->name())));
    }
  }

  void read_setting(const Entry& e) {
    if (any_format_has(e.key, false)) {
      if (m_.format != nullptr) {
        note(read_format_key(e, "", m_.format->bank_keys(), m_.format_keys));
      }
    } else if (e.key == "rate") {
      note(keep(rate(e, ""), m_.rate));
    } else if (e.key == "dither") {
      if (applies(e, "", takes_dither)) note(keep(read_dither(e), m_.dither));
    } else if (e.key == "search") {
      if (!applies(e, "", takes_search)) return;
      const Result<int64_t> value = integer_in(e, "", 1, formats::kMaxSearch);
      if (!value) return note(value.failure());
      m_.search = static_cast<int>(*value);
    } else {
      read_shaping(e, "", m_);
    }
  }

  // The keys of how a tone is shaped, which a tone and the bank both take:
  // gain, normalize, trim, trim_start, fade, max_seconds.
  template <class Settings>
  void read_shaping(const Entry& e, std::string_view prefix, Settings& into) {
    if (e.key == "gain") {
      note(keep(real(e, prefix), into.gain_db));
    } else if (e.key == "normalize") {
      note(keep(real_where(e, prefix, at_most_0, "0 (dBFS) or less"), into.normalize_dbfs));
    } else if (e.key == "trim") {
      note(keep(real_where(e, prefix, at_most_0, "0 (dBFS) or less"), into.trim_dbfs));
    } else if (e.key == "trim_start") {
      note(keep(boolean(e, prefix), into.trim_start));
    } else if (e.key == "fade") {
      note(keep(real_where(e, prefix, at_least_0, "0 (seconds) or more"), into.fade_seconds));
    } else if (e.key == "max_seconds") {
      note(keep(real_where(e, prefix, above_0, "above 0 (seconds)"), into.max_seconds));
    }
  }

  // A key of the format's own (format_keys.h) into `into`; one that another
  // format has does not apply to this one.
  Status read_format_key(const Entry& e, std::string_view prefix, std::span<const FormatKey> keys,
                         FormatSettings& into) const {
    const FormatKey* key = format_key(keys, e.key);
    if (key == nullptr) return not_for_format(e, prefix);
    FormatValue value;
    switch (key->kind) {
      case FormatKeyKind::Integer: {
        if (Status read = keep(integer_in(e, prefix, key->min, key->max), value.number); !read) {
          return read;
        }
        break;
      }
      case FormatKeyKind::Real: {
        if (Status read = keep(real(e, prefix), value.real); !read) return read;
        if (!(value.real > 0) || value.real > static_cast<double>(key->max)) {
          return fail(e.line, prefix,
                      fmt::format("{} must be above 0 and at most {}, not {}", shown_key(e.key),
                                  key->max, number_text(value.real)));
        }
        break;
      }
      case FormatKeyKind::Text: {
        if (Status read = keep(string(e, prefix), value.text); !read) return read;
        if (std::find(key->choices.begin(), key->choices.end(), value.text) == key->choices.end()) {
          std::vector<std::string> choices;
          for (const std::string_view c : key->choices) choices.push_back(toml_string(c));
          return fail(e.line, prefix,
                      fmt::format("{} must be {}, not {}", shown_key(e.key),
                                  join_words(choices, " or "), toml_string(value.text)));
        }
        break;
      }
      case FormatKeyKind::Bytes: {
        const auto* array = e.node->as_array();
        const auto count = static_cast<size_t>(key->min);
        const std::string shape = fmt::format("{} must be an array of {} numbers, each 0 to 255",
                                              shown_key(e.key), count);
        if (array == nullptr || array->size() != count) return fail(e.line, prefix, shape);
        for (const toml::node& item : *array) {
          const auto* number = item.as_integer();
          if (number == nullptr || number->get() < 0 || number->get() > 255) {
            return fail(e.line, prefix, shape);
          }
          value.bytes.push_back(static_cast<uint8_t>(number->get()));
        }
        break;
      }
    }
    into[std::string(e.key)] = std::move(value);
    return {};
  }

  Result<Dither> read_dither(const Entry& e) const {
    const Result<std::string> value = string(e, "");
    if (!value) return value.failure();
    if (*value == "triangular") return Dither::Triangular;
    if (*value == "none") return Dither::None;
    return fail(
        e.line, "",
        fmt::format("'dither' must be \"triangular\" or \"none\", not {}", toml_string(*value)));
  }

  // --- Tones ---------------------------------------------------------------

  void read_tones(const Entry& tones) {
    const auto* array = tones.node->as_array();
    if (array == nullptr) return note(fail(tones.line, "", "'tone' must be [[tone]] tables"));
    for (const toml::node& node : *array) {
      const auto* table = node.as_table();
      const int line = static_cast<int>(node.source().begin.line);
      if (table == nullptr) {
        note(fail(line, "", "'tone' must be [[tone]] tables"));
      } else {
        read_tone(*table, line);
      }
    }
  }

  // The [[tone]] table at `line`, kept when it has no problem. Its messages
  // name the tone ("tone 2: ") once its 'number' is an integer.
  void read_tone(const toml::table& table, int line) {
    const size_t before = problems_.size();
    const std::vector<Entry> keys = entries_of(table);
    const Entry* number = find_entry(keys, "number");
    const auto* given = number != nullptr ? number->node->as_integer() : nullptr;
    const std::string prefix =
        given != nullptr ? fmt::format("tone {}: ", given->get()) : std::string();
    // The keys that unknown ones were likely meant to be: a key missing
    // for a slip in its name is told once, as the slip.
    std::vector<std::string_view> meant;
    for (const Entry& e : keys) {
      if (!known_key(Table::Tone, e.key)) {
        meant.push_back(near_known_key(e.key, Table::Tone, m_.format));
      }
    }
    const auto missing = [&](std::string_view key) {
      return std::find(meant.begin(), meant.end(), key) == meant.end();
    };
    ManifestTone tone;
    tone.line = line;
    if (number != nullptr) {
      note(keep(read_number(*number, prefix), tone.number));
    } else if (missing("number")) {
      note(fail(line, "", "a tone without 'number'"));
    }
    const bool source_known = read_source(keys, line, prefix, missing, tone);
    for (const Entry& e : keys) {
      if (!known_key(Table::Tone, e.key)) {
        note(fail(e.line, prefix, unknown_key(e.key, Table::Tone, m_.format)));
        continue;
      }
      tone.key_lines[std::string(e.key)] = e.line;
      read_tone_key(e, prefix, tone, source_known);
    }
    if (tone.gain_db && tone.normalize_dbfs) {
      note(fail(line, prefix, "give 'gain' or 'normalize', not both"));
    }
    if (problems_.size() == before) m_.tones.push_back(std::move(tone));
  }

  // A tone's 'number': one of the format's tones, given to no tone before.
  Result<int> read_number(const Entry& number, std::string_view prefix) {
    const Result<int64_t> value = integer(number, "");
    if (!value) return value.failure();
    // While no format is decided, the most tones any format holds.
    int64_t entries = 0;
    for (const BankFormat* format : bank_formats()) {
      if (m_.format == nullptr || format == m_.format) {
        entries = std::max<int64_t>(entries, format->entries());
      }
    }
    if (*value < 0 || *value >= entries) {
      if (m_.format == nullptr) return fail(number.line, prefix, "no bank holds such a tone");
      return fail(number.line, prefix, tone_range_text(*m_.format));
    }
    const int n = static_cast<int>(*value);
    if (const auto first = first_lines_.find(n); first != first_lines_.end()) {
      return fail(number.line, prefix,
                  fmt::format("given twice (first on line {})", first->second));
    }
    first_lines_.emplace(n, number.line);
    return n;
  }

  // Where a tone's sound comes from: 'file' or 'bank', one of the two, and
  // a bank with the 'tone' it gives. True when it is known which. A key
  // `missing` says is absent rather than misspelt is told missing.
  template <class Missing>
  bool read_source(const std::vector<Entry>& keys, int line, std::string_view prefix,
                   const Missing& missing, ManifestTone& tone) {
    const Entry* file = find_entry(keys, "file");
    const Entry* bank = find_entry(keys, "bank");
    if (file != nullptr && bank != nullptr) {
      note(fail(line, prefix, "give 'file' or 'bank', not both"));
      return false;
    }
    if (file == nullptr && bank == nullptr) {
      if (missing("file") && missing("bank")) note(fail(line, prefix, "give 'file' or 'bank'"));
      return false;
    }
    tone.source = file != nullptr ? SourceKind::File : SourceKind::BankTone;
    if (bank != nullptr && find_entry(keys, "tone") == nullptr && missing("tone")) {
      note(fail(bank->line, prefix, "'bank' needs 'tone', the number of the tone it gives"));
    }
    return true;
  }

  // One key of a tone's table, known to be a tone's.
  void read_tone_key(const Entry& e, std::string_view prefix, ManifestTone& tone,
                     bool source_known) {
    if (any_format_has(e.key, true)) {
      if (m_.format != nullptr) {
        note(read_format_key(e, prefix, m_.format->tone_keys(), tone.format_keys));
      }
    } else if (e.key == "file" || e.key == "bank") {
      note(keep(path(e, prefix), tone.path_text));
      tone.path = resolved(m_.folder, tone.path_text);
    } else if (e.key == "tone" || e.key == "from_rate") {
      read_bank_key(e, prefix, tone, source_known);
    } else if (e.key == "rate") {
      if (applies(e, prefix, takes_tone_rates)) note(keep(rate(e, prefix), tone.rate));
    } else if (e.key == "loop") {
      if (applies(e, prefix, takes_tone_rates)) note(keep(read_loop(e, prefix), tone.loop));
    } else if (e.key != "number") {
      read_shaping(e, prefix, tone);
    }
  }

  // 'tone' and 'from_rate', which only a tone taken from a bank has.
  void read_bank_key(const Entry& e, std::string_view prefix, ManifestTone& tone,
                     bool source_known) {
    if (source_known && tone.source != SourceKind::BankTone) {
      return note(fail(e.line, prefix, shown_key(e.key) + " does not apply to a file"));
    }
    if (e.key == "from_rate") return note(keep(rate(e, prefix), tone.from_rate));
    const Result<int64_t> bank_tone = integer_in(e, prefix, 0, std::numeric_limits<int32_t>::max());
    if (!bank_tone) return note(bank_tone.failure());
    tone.bank_tone = static_cast<int>(*bank_tone);
  }

  Result<ManifestLoop> read_loop(const Entry& e, std::string_view prefix) const {
    const std::string shape = "'loop' must be \"source\" or { start = N, end = N }";
    if (const auto* text = e.node->as_string()) {
      if (text->get() != "source") {
        return fail(e.line, prefix, fmt::format("{}, not {}", shape, toml_string(text->get())));
      }
      return ManifestLoop{LoopKind::Source};
    }
    const auto* table = e.node->as_table();
    if (table == nullptr) return fail(e.line, prefix, shape);
    const std::vector<Entry> points = entries_of(*table);
    constexpr std::string_view kPoints[] = {"start", "end"};
    for (const Entry& p : points) {
      if (p.key != "start" && p.key != "end") {
        const std::string_view near = near_key(p.key, kPoints);
        return fail(p.line, prefix,
                    fmt::format("unknown key {} in 'loop'{}", shown_key(p.key),
                                near.empty() ? "" : ": " + shown_key(near) + "?"));
      }
    }
    const Entry* start = find_entry(points, "start");
    const Entry* end = find_entry(points, "end");
    if (start == nullptr || end == nullptr) {
      return fail(e.line, prefix, "'loop' needs both 'start' and 'end'");
    }
    ManifestLoop loop{LoopKind::Range};
    for (const Entry* p : {start, end}) {
      const auto* value = p->node->as_integer();
      if (value == nullptr) {
        return fail(p->line, prefix, fmt::format("the loop's {} must be an integer", p->key));
      }
      if (value->get() < 0) {
        return fail(p->line, prefix,
                    fmt::format("the loop's {} must be 0 or more, not {}", p->key, value->get()));
      }
      (p == start ? loop.start : loop.end) = value->get();
    }
    if (loop.start > loop.end) {
      return fail(start->line, prefix,
                  fmt::format("the loop starts at {}, after its end at {}", loop.start, loop.end));
    }
    return loop;
  }

  std::string_view name_;
  Manifest& m_;
  std::map<int, int> first_lines_;  // tone number -> line of its 'number'
  std::vector<std::pair<int, Failure>> problems_;
};

// How a path is written in a manifest in `folder`: as the manifest read
// gave it when it is written to the same folder; else relative to the new
// folder, but an absolute path outside that folder stays absolute.
std::string written_path(const std::string& path, const std::string& text, bool same_folder,
                         const std::string& folder) {
  namespace fs = std::filesystem;
  if (same_folder && !text.empty()) return text;
  fs::path target = fs::path(path).lexically_normal();
  fs::path base = fs::path(folder.empty() ? "." : folder).lexically_normal();
  if (!target.is_absolute() && !base.is_absolute()) {
    const fs::path relative = target.lexically_relative(base);
    return relative.empty() ? path : relative.string();
  }
  std::error_code e1;
  std::error_code e2;
  target = fs::absolute(target, e1).lexically_normal();
  base = fs::absolute(base, e2).lexically_normal();
  if (e1 || e2) return path;
  const fs::path relative = target.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return target.string();
  return relative.string();
}

bool same_folder(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  return fs::path(a.empty() ? "." : a).lexically_normal() ==
         fs::path(b.empty() ? "." : b).lexically_normal();
}

}  // namespace

bool takes_tone_rates(const BankFormat& format) { return format.keeps_tone_rates(); }

bool takes_dither(const BankFormat& format) { return format.encoding().takes_dither; }

bool takes_search(const BankFormat& format) { return format.encoding().takes_search; }

Failure oversized_manifest(std::string_view manifest_path, int64_t size) {
  return Failure{std::string(manifest_path),
                 fmt::format("too large for a manifest ({} bytes; at most {} MiB)", size,
                             kMaxManifestSize >> 20)};
}

namespace {

// The refusal of a text nested too deep or holding too much to be parsed.
Status check_shape(std::string_view text, std::string_view manifest_path) {
  TomlShapeStop stop;
  if (scan_toml_shape(text, {kMaxManifestDepth, kMaxManifestItems}, &stop)) return {};
  return Failure{fmt::format("{}:{}:{}", manifest_path, stop.line, stop.column),
                 stop.fault == TomlShapeFault::TooDeep
                     ? fmt::format("nested more than {} levels deep, which no manifest needs",
                                   kMaxManifestDepth)
                     : fmt::format("more than {} keys and values, which no manifest needs",
                                   kMaxManifestItems)};
}

}  // namespace

ManifestReading parse_manifest_all(std::string_view text, std::string_view manifest_path,
                                   std::string_view output_override) {
  ManifestReading reading;
  Manifest& manifest = reading.manifest;
  manifest.name = std::string(manifest_path);
  manifest.folder = directory_of(manifest_path);
  if (text.size() > static_cast<uint64_t>(kMaxManifestSize)) {
    reading.failures.push_back(
        oversized_manifest(manifest_path, static_cast<int64_t>(text.size())));
    return reading;
  }
  if (Status shaped = check_shape(text, manifest_path); !shaped) {
    reading.failures.push_back(shaped.failure());
    return reading;
  }
  toml::table root;
  try {
    root = toml::parse(text, std::string_view(manifest_path));
  } catch (const toml::parse_error& e) {
    const toml::source_position at = e.source().begin;
    reading.failures.push_back(Failure{fmt::format("{}:{}:{}", manifest_path, at.line, at.column),
                                       std::string(e.description())});
    return reading;
  }
  Reader reader(manifest_path, manifest);
  reader.read(root, output_override);
  std::vector<std::pair<int, Failure>> problems = reader.take_problems();
  std::stable_sort(problems.begin(), problems.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  reading.more = problems.size() > kMaxManifestProblems;
  if (reading.more) problems.resize(kMaxManifestProblems);
  for (auto& p : problems) reading.failures.push_back(std::move(p.second));
  return reading;
}

Result<Manifest> parse_manifest(std::string_view text, std::string_view manifest_path,
                                std::string_view output_override) {
  ManifestReading reading = parse_manifest_all(text, manifest_path, output_override);
  if (!reading.ok()) return std::move(reading.failures.front());
  return std::move(reading.manifest);
}

ManifestTone with_bank_settings(const Manifest& manifest, ManifestTone tone) {
  if (!tone.gain_db && !tone.normalize_dbfs) {
    tone.gain_db = manifest.gain_db;
    tone.normalize_dbfs = manifest.normalize_dbfs;
  }
  if (!tone.trim_dbfs) tone.trim_dbfs = manifest.trim_dbfs;
  if (!tone.trim_start) tone.trim_start = manifest.trim_start;
  if (!tone.fade_seconds) tone.fade_seconds = manifest.fade_seconds;
  if (!tone.max_seconds) tone.max_seconds = manifest.max_seconds;
  return tone;
}

Failure tone_failure(const Manifest& manifest, const ManifestTone& tone, std::string_view what) {
  return Failure{tone.line > 0 ? fmt::format("{}:{}", manifest.name, tone.line) : manifest.name,
                 fmt::format("tone {}: {}", tone.number, what)};
}

std::string tone_message(const Manifest& manifest, const ManifestTone& tone,
                         std::string_view what) {
  return tone_failure(manifest, tone, what).message();
}

int key_line(const Manifest& manifest, const ManifestTone& tone, std::string_view key) {
  if (const auto own = tone.key_lines.find(key); own != tone.key_lines.end()) return own->second;
  if (const auto bank = manifest.key_lines.find(key); bank != manifest.key_lines.end()) {
    return bank->second;
  }
  return tone.line;
}

Failure key_failure(const Manifest& manifest, const ManifestTone& tone, std::string_view key,
                    std::string_view what) {
  const int line = key_line(manifest, tone, key);
  return Failure{line > 0 ? fmt::format("{}:{}", manifest.name, line) : manifest.name,
                 fmt::format("tone {}: {}", tone.number, what)};
}

std::string_view source_key(const ManifestTone& tone) {
  return tone.source == SourceKind::File ? "file" : "bank";
}

Status check_bank_tone(const Manifest& manifest, const ManifestTone& tone,
                       const BankFormat& bank_format) {
  if (tone.source == SourceKind::BankTone && tone.from_rate && bank_format.stores_rates()) {
    return key_failure(manifest, tone, "from_rate",
                       fmt::format("'from_rate' does not apply to a tone of a {} bank, which "
                                   "keeps its own rate",
                                   bank_format.name()));
  }
  return {};
}

namespace {

std::string format_value_text(const FormatKey& key, const FormatValue& value) {
  switch (key.kind) {
    case FormatKeyKind::Integer:
      return fmt::format("{}", value.number);
    case FormatKeyKind::Real:
      return number_text(value.real);
    case FormatKeyKind::Text:
      return toml_string(value.text);
    case FormatKeyKind::Bytes:
      return fmt::format("[{}]", fmt::join(value.bytes, ", "));
  }
  return {};
}

// The format's own keys that `settings` gives, in the order it declares them.
std::string format_keys_text(std::span<const FormatKey> keys, const FormatSettings& settings) {
  std::string out;
  for (const FormatKey& key : keys) {
    if (const FormatValue* value = find_setting(settings, key.name)) {
      out += fmt::format("{} = {}\n", key.name, format_value_text(key, *value));
    }
  }
  return out;
}

// The keys of how a tone is shaped that a tone or the bank gives.
template <class Settings>
std::string shaping_text(const Settings& given) {
  std::string out;
  if (given.gain_db) out += fmt::format("gain = {}\n", number_text(*given.gain_db));
  if (given.normalize_dbfs) {
    out += fmt::format("normalize = {}\n", number_text(*given.normalize_dbfs));
  }
  if (given.trim_dbfs) out += fmt::format("trim = {}\n", number_text(*given.trim_dbfs));
  if (given.trim_start) out += fmt::format("trim_start = {}\n", *given.trim_start);
  if (given.fade_seconds) out += fmt::format("fade = {}\n", number_text(*given.fade_seconds));
  if (given.max_seconds) {
    out += fmt::format("max_seconds = {}\n", number_text(*given.max_seconds));
  }
  return out;
}

// One [[tone]] table as manifest_text writes it into a manifest in
// `folder` (`same`: the folder of the manifest read).
Result<std::string> tone_text(const ManifestTone& tone, const BankFormat& format, bool same,
                              const std::string& folder) {
  std::string out = fmt::format("\n[[tone]]\nnumber = {}\n", tone.number);
  const std::string path = written_path(tone.path, tone.path_text, same, folder);
  if (!valid_utf8(path)) {
    return Failure{"", fmt::format("tone {}: the path of its {} is not UTF-8, which a manifest "
                                   "cannot hold",
                                   tone.number, tone.source == SourceKind::File ? "file" : "bank")};
  }
  if (tone.source == SourceKind::File) {
    out += fmt::format("file = {}\n", toml_string(path));
  } else {
    out += fmt::format("bank = {}\ntone = {}\n", toml_string(path), tone.bank_tone);
    if (tone.from_rate) out += fmt::format("from_rate = {}\n", *tone.from_rate);
  }
  if (takes_tone_rates(format)) {
    if (tone.rate) out += fmt::format("rate = {}\n", *tone.rate);
    if (tone.loop.kind == LoopKind::Range) {
      out += fmt::format("loop = {{ start = {}, end = {} }}\n", tone.loop.start, tone.loop.end);
    } else if (tone.loop.kind == LoopKind::Source) {
      out += "loop = \"source\"\n";
    }
  }
  out += format_keys_text(format.tone_keys(), tone.format_keys);
  out += shaping_text(tone);
  return out;
}

}  // namespace

Result<std::string> manifest_text(const Manifest& manifest, std::string_view manifest_path) {
  const BankFormat& format = *manifest.format;
  const std::string folder = directory_of(manifest_path);
  const bool same = same_folder(folder, manifest.folder);
  std::string out = "# A bank for `bankkit build`; paths are relative to this file's folder.\n";
  out += fmt::format("format = {}\n", toml_string(lower_ascii(format.name())));
  if (!manifest.output.empty()) {
    const std::string path = written_path(manifest.output, manifest.output_text, same, folder);
    if (!valid_utf8(path)) {
      return Failure{std::string(manifest_path),
                     "the output's path is not UTF-8, which a manifest cannot hold"};
    }
    out += fmt::format("output = {}\n", toml_string(path));
  }
  if (manifest.rate) out += fmt::format("rate = {}\n", *manifest.rate);
  if (takes_dither(format)) {
    out += fmt::format("dither = {}\n",
                       manifest.dither == Dither::None ? "\"none\"" : "\"triangular\"");
  }
  if (takes_search(format) && manifest.search) {
    out += fmt::format("search = {}\n", *manifest.search);
  }
  out += format_keys_text(format.bank_keys(), manifest.format_keys);
  out += shaping_text(manifest);
  for (const ManifestTone& tone : manifest.tones) {
    Result<std::string> text = tone_text(tone, format, same, folder);
    if (!text) return Failure{std::string(manifest_path), text.failure().why};
    out += *text;
  }
  return out;
}

Result<std::vector<FolderFile>> number_folder_files(std::vector<std::string> names,
                                                    const BankFormat& format) {
  std::erase_if(names, [](const std::string& name) { return name.empty() || name[0] == '.'; });
  std::sort(names.begin(), names.end());
  const int entries = format.entries();
  std::vector<const std::string*> owners(static_cast<size_t>(entries), nullptr);
  std::vector<const std::string*> others;
  for (const std::string& name : names) {
    const size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos) {
      others.push_back(&name);
      continue;
    }
    // The number as written, without leading zeros (so that no length of
    // digits overflows), compared with the tones there are.
    const size_t first = std::min(name.find_first_not_of('0'), digits - 1);
    const std::string number = name.substr(first, digits - first);
    const std::string largest = std::to_string(entries - 1);
    if (number.size() > largest.size() || (number.size() == largest.size() && number > largest)) {
      return Failure{
          "", fmt::format("'{}' takes tone {}, but {}", name, number, tone_range_text(format))};
    }
    const auto n = static_cast<size_t>(std::stoi(number));
    if (owners[n] != nullptr) {
      return Failure{"", fmt::format("'{}' and '{}' both take tone {}", *owners[n], name, n)};
    }
    owners[n] = &name;
  }
  size_t next = 0;
  for (size_t i = 0; i < others.size(); ++i) {
    while (next < owners.size() && owners[next] != nullptr) ++next;
    if (next == owners.size()) {
      const size_t left = others.size() - i - 1;
      return Failure{"", fmt::format("no free tone for '{}'{}: {}", *others[i],
                                     left == 0 ? std::string()
                                               : fmt::format(" and {} file{} after it", left,
                                                             left == 1 ? "" : "s"),
                                     tone_range_text(format))};
    }
    owners[next] = others[i];
  }
  std::vector<FolderFile> files;
  for (size_t n = 0; n < owners.size(); ++n) {
    if (owners[n] != nullptr) files.push_back(FolderFile{static_cast<int>(n), *owners[n]});
  }
  return files;
}

}  // namespace bankkit
