#include "bankkit/banks/manifest.h"

#include <fmt/format.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cmath>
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

bool one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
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

// A format key's value as a manifest writes it.
std::string format_value_text(const FormatKey& key, const FormatValue& value);

// Puts a value read in `out`; the failure that kept it otherwise.
template <class T, class Out>
Status keep(Result<T> read, Out& out) {
  if (!read) return read.failure();
  out = std::move(*read);
  return {};
}

// Reads one manifest, stopping at the first problem.
class Reader {
 public:
  Reader(std::string_view name, Manifest& manifest) : name_(name), m_(manifest) {}

  Status read(const toml::table& root, std::string_view output_override) {
    const std::vector<Entry> top = entries_of(root);
    for (const Entry& e : top) {
      if (!one_of(e.key, {"format", "output", "rate", "dither", "search", "tone"}) &&
          !any_format_has(e.key, false)) {
        return fail(e.line, "", "unknown key " + shown_key(e.key));
      }
    }
    if (Status format = read_format(top, output_override); !format) return format;
    for (const Entry& e : top) {
      if (Status setting = read_setting(e); !setting) return setting;
    }
    if (const Entry* tones = find_entry(top, "tone")) {
      if (Status read = read_tones(*tones); !read) return read;
    }
    std::stable_sort(
        m_.tones.begin(), m_.tones.end(),
        [](const ManifestTone& a, const ManifestTone& b) { return a.number < b.number; });
    return {};
  }

 private:
  // A problem at `line` of the manifest ("drums.toml:7"), or of the
  // manifest as a whole when it is 0; `prefix` names the tone ("tone 2: ").
  Failure fail(int line, std::string_view prefix, std::string_view what) const {
    return Failure{line > 0 ? fmt::format("{}:{}", name_, line) : std::string(name_),
                   fmt::format("{}{}", prefix, what)};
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

  // --- The bank's settings -------------------------------------------------

  Status read_format(const std::vector<Entry>& top, std::string_view output_override) {
    // 'output' is checked even where -o replaces it.
    if (const Entry* e = find_entry(top, "output")) {
      if (Status read = keep(path(*e, ""), m_.output_text); !read) return read;
      m_.output = resolved(m_.folder, m_.output_text);
      m_.output_line = e->line;
    }
    if (!output_override.empty()) {
      m_.output = std::string(output_override);
      m_.output_text.clear();
      m_.output_line = 0;
    }
    const std::string output_name =
        output_override.empty() ? m_.output_text : std::string(output_override);
    const BankFormat* named = m_.output.empty() ? nullptr : format_for_file_name(m_.output);
    const Entry* e = find_entry(top, "format");
    if (e == nullptr) {
      if (named == nullptr) {
        return fail(0, "",
                    fmt::format("no format: give 'format' ({}) or an output named {}",
                                format_values(), format_extensions()));
      }
      m_.format = named;
      return {};
    }
    const Result<std::string> value = string(*e, "");
    if (!value) return value.failure();
    m_.format = find_bank_format(*value);
    if (m_.format == nullptr) {
      return fail(e->line, "",
                  fmt::format("'format' must be {}, not {}", format_values(), toml_string(*value)));
    }
    if (named != nullptr && named != m_.format) {
      return fail(e->line, "",
                  fmt::format("'format' says {} but the output's name {} says {}",
                              m_.format->name(), output_name, named->name()));
    }
    return {};
  }

  Status read_setting(const Entry& e) {
    if (any_format_has(e.key, false)) return read_format_key(e, "", m_.format->bank_keys(), m_.format_keys);
    if (e.key == "rate") return keep(rate(e, ""), m_.rate);
    if (e.key == "dither") {
      if (!takes_dither(*m_.format)) return not_for_format(e, "");
      return keep(read_dither(e), m_.dither);
    }
    if (e.key == "search") {
      if (!takes_search(*m_.format)) return not_for_format(e, "");
      const Result<int64_t> value = integer_in(e, "", 1, formats::kMaxSearch);
      if (!value) return value.failure();
      m_.search = static_cast<int>(*value);
    }
    return {};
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
        const std::string shape =
            fmt::format("{} must be an array of {} numbers, each 0 to 255", shown_key(e.key), count);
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

  Status read_tones(const Entry& tones) {
    const auto* array = tones.node->as_array();
    if (array == nullptr) return fail(tones.line, "", "'tone' must be [[tone]] tables");
    for (const toml::node& node : *array) {
      const auto* table = node.as_table();
      const int line = static_cast<int>(node.source().begin.line);
      if (table == nullptr) return fail(line, "", "'tone' must be [[tone]] tables");
      if (Status read = read_tone(*table, line); !read) return read;
    }
    return {};
  }

  // The [[tone]] table at `line`. Its messages name the tone ("tone 2: ")
  // once its 'number' is an integer.
  Status read_tone(const toml::table& table, int line) {
    const std::vector<Entry> keys = entries_of(table);
    const Entry* number = find_entry(keys, "number");
    const auto* given = number != nullptr ? number->node->as_integer() : nullptr;
    const std::string prefix =
        given != nullptr ? fmt::format("tone {}: ", given->get()) : std::string();
    for (const Entry& e : keys) {
      if (!one_of(e.key, {"number", "file", "bank", "tone", "rate", "loop", "gain", "normalize",
                          "from_rate"}) &&
          !any_format_has(e.key, true)) {
        return fail(e.line, prefix, "unknown key " + shown_key(e.key));
      }
    }
    ManifestTone tone;
    tone.line = line;
    if (number == nullptr) return fail(line, "", "a tone without 'number'");
    if (Status read = keep(read_number(*number, prefix), tone.number); !read) return read;
    if (Status read = keep(read_source(keys, line, prefix), tone.source); !read) return read;
    for (const Entry& e : keys) {
      if (Status read = read_tone_key(e, prefix, tone); !read) return read;
    }
    if (tone.gain_db && tone.normalize_dbfs) {
      return fail(line, prefix, "give 'gain' or 'normalize', not both");
    }
    m_.tones.push_back(std::move(tone));
    return {};
  }

  // A tone's 'number': one of the format's tones, given to no tone before.
  Result<int> read_number(const Entry& number, std::string_view prefix) {
    const Result<int64_t> value = integer(number, "");
    if (!value) return value.failure();
    if (*value < 0 || *value >= m_.format->entries()) {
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
  // a bank with the 'tone' it gives.
  Result<SourceKind> read_source(const std::vector<Entry>& keys, int line,
                                 std::string_view prefix) const {
    const Entry* file = find_entry(keys, "file");
    const Entry* bank = find_entry(keys, "bank");
    if ((file == nullptr) == (bank == nullptr)) {
      return fail(line, prefix,
                  file == nullptr ? "give 'file' or 'bank'" : "give 'file' or 'bank', not both");
    }
    if (bank != nullptr && find_entry(keys, "tone") == nullptr) {
      return fail(bank->line, prefix, "'bank' needs 'tone', the number of the tone it gives");
    }
    return file != nullptr ? SourceKind::File : SourceKind::BankTone;
  }

  // One key of a tone's table, all of them known to be a tone's by now.
  Status read_tone_key(const Entry& e, std::string_view prefix, ManifestTone& tone) const {
    if (any_format_has(e.key, true)) {
      return read_format_key(e, prefix, m_.format->tone_keys(), tone.format_keys);
    }
    if (e.key == "file" || e.key == "bank") {
      if (Status read = keep(path(e, prefix), tone.path_text); !read) return read;
      tone.path = resolved(m_.folder, tone.path_text);
    } else if (e.key == "tone" || e.key == "from_rate") {
      return read_bank_key(e, prefix, tone);
    } else if (e.key == "rate" || e.key == "loop") {
      if (!takes_tone_rates(*m_.format)) return not_for_format(e, prefix);
      return e.key == "rate" ? keep(rate(e, prefix), tone.rate)
                             : keep(read_loop(e, prefix), tone.loop);
    } else if (e.key == "gain") {
      return keep(real(e, prefix), tone.gain_db);
    } else if (e.key == "normalize") {
      if (Status read = keep(real(e, prefix), tone.normalize_dbfs); !read) return read;
      if (*tone.normalize_dbfs > 0) {
        return fail(e.line, prefix,
                    fmt::format("'normalize' must be 0 (dBFS) or less, not {}",
                                number_text(*tone.normalize_dbfs)));
      }
    }
    return {};
  }

  // 'tone' and 'from_rate', which only a tone taken from a bank has.
  Status read_bank_key(const Entry& e, std::string_view prefix, ManifestTone& tone) const {
    if (tone.source != SourceKind::BankTone) {
      return fail(e.line, prefix, shown_key(e.key) + " does not apply to a file");
    }
    if (e.key == "from_rate") return keep(rate(e, prefix), tone.from_rate);
    const Result<int64_t> bank_tone = integer_in(e, prefix, 0, std::numeric_limits<int32_t>::max());
    if (!bank_tone) return bank_tone.failure();
    tone.bank_tone = static_cast<int>(*bank_tone);
    return {};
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
    for (const Entry& p : points) {
      if (!one_of(p.key, {"start", "end"})) {
        return fail(p.line, prefix, fmt::format("unknown key {} in 'loop'", shown_key(p.key)));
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

Result<Manifest> parse_manifest(std::string_view text, std::string_view manifest_path,
                                std::string_view output_override) {
  if (text.size() > static_cast<uint64_t>(kMaxManifestSize)) {
    return oversized_manifest(manifest_path, static_cast<int64_t>(text.size()));
  }
  if (Status shaped = check_shape(text, manifest_path); !shaped) return shaped.failure();
  toml::table root;
  try {
    root = toml::parse(text, std::string_view(manifest_path));
  } catch (const toml::parse_error& e) {
    const toml::source_position at = e.source().begin;
    return Failure{fmt::format("{}:{}:{}", manifest_path, at.line, at.column),
                   std::string(e.description())};
  }
  Manifest manifest;
  manifest.name = std::string(manifest_path);
  manifest.folder = directory_of(manifest_path);
  Reader reader(manifest_path, manifest);
  if (Status read = reader.read(root, output_override); !read) return read.failure();
  return manifest;
}

Failure tone_failure(const Manifest& manifest, const ManifestTone& tone, std::string_view what) {
  return Failure{tone.line > 0 ? fmt::format("{}:{}", manifest.name, tone.line) : manifest.name,
                 fmt::format("tone {}: {}", tone.number, what)};
}

std::string tone_message(const Manifest& manifest, const ManifestTone& tone,
                         std::string_view what) {
  return tone_failure(manifest, tone, what).message();
}

Status check_bank_tone(const Manifest& manifest, const ManifestTone& tone,
                       const BankFormat& bank_format) {
  if (tone.source == SourceKind::BankTone && tone.from_rate && bank_format.stores_rates()) {
    return tone_failure(manifest, tone,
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
  if (tone.gain_db) out += fmt::format("gain = {}\n", number_text(*tone.gain_db));
  if (tone.normalize_dbfs) {
    out += fmt::format("normalize = {}\n", number_text(*tone.normalize_dbfs));
  }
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
