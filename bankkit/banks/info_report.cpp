/*
 * Renders a BankReport for the info command as aligned text or as ordered JSON. Both take each
 * tone's values from tone_row and the bank's facts from the format's bank_facts, so the text
 * columns and the JSON keys come from the same Field lists, turned into shown values by field_text
 * or field_json. info_text adds problems, notes and, for a complete table, whether a relink
 * reproduces the bank; info_json carries the same parts under fixed keys, and info_json_error
 * gives a bare object of file and error for a failure.
 */
#include "bankkit/banks/info_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "bankkit/banks/bank_fields.h"
#include "bankkit/banks/bank_format.h"
#include "bankkit/basics/console_text.h"
#include "bankkit/basics/utf8.h"

namespace bankkit {

namespace {

using json = nlohmann::ordered_json;

std::string counted(size_t n, const char* word) {
  // E.g. "1 tone", "3 problems".
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// A value as JSON gives it.
json field_json(const Field& field) {
  switch (field.kind) {
    case FieldKind::Seconds:
      // A negative duration means none and becomes null rather than a number.
      return field.seconds < 0 ? json(nullptr) : json(field.seconds);
    case FieldKind::Text:
      return json(std::string(field.text));
    case FieldKind::Hex:
      // Hex values go out as their text form; the numeric kinds fall through to a plain number.
      return json(field_text(field));
    case FieldKind::Count:
    case FieldKind::Address:
    case FieldKind::Rate:
    case FieldKind::Bytes:
      break;
  }
  return json(field.number);
}

// A cell of info's table: the column's gap, then the text right-aligned.
void add_cell(const Field& field, std::string_view text, std::string& out) {
  out.append(static_cast<size_t>(field.column.gap), ' ');
  const size_t width = static_cast<size_t>(std::max(field.column.width, 0));
  // Text wider than the column is not cut, so it pushes the later cells of its row to the right.
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

// The rate durations are given at, for a bank whose tones keep none; 0
// when they keep their own or the table is cut short.
uint32_t durations_rate(const BankReport& r, const InfoOptions& options) {
  // The format is dereferenced only after table_complete, which analyse_bank never sets without a
  // format.
  if (!r.table_complete || r.format->stores_rates()) return 0;
  return r.format->play_rate(Tone{}, options.rate);
}

std::string header_line(const BankReport& r, std::string_view file, const InfoOptions& options) {
  std::string line = shown_name(file);
  if (r.format == nullptr) return line + fmt::format(": not a known bank, {} bytes\n", r.file_size);
  line += fmt::format(": {}, {} bytes", kind_text(r), r.file_size);
  // The count is left out for a cut table, whose tones may be fewer than the bank holds.
  if (r.table_complete) line += ", " + counted(r.tones.size(), r.entry_label()) + " in use";
  for (const Field& fact : r.format->bank_facts(r)) {
    if (fact.place == FactPlace::Header) line += ", " + fact_text(fact);
  }
  const uint32_t rate = durations_rate(r, options);
  if (rate != 0) line += fmt::format(", durations at {} Hz", rate);
  return line + "\n";
}

std::string table_text(const BankReport& r, const InfoOptions& options) {
  if (r.tones.empty()) return std::string();
  // The columns are the same for every tone: the first one's name them.
  std::string out;
  // Header names come from the first tone's row, so tone_row must give every tone the same fields
  // in the same order, or the columns shift.
  for (const Field& field : tone_row(r, r.tones.front(), options.rate)) {
    add_cell(field, field_name(field), out);
  }
  out += "\n";
  for (const Tone& t : r.tones) {
    for (const Field& field : tone_row(r, t, options.rate)) add_cell(field, field_text(field), out);
    out += "\n";
  }
  return out;
}

// The bank's facts in JSON: those of its kind before the size, the others
// after it.
void add_json_facts(const BankReport& r, const InfoOptions& options, json& bank) {
  // ordered_json keeps insertion order, so this pass order decides where the facts appear around
  // "size".
  const std::vector<Field> facts =
      r.format != nullptr ? r.format->bank_facts(r) : std::vector<Field>();
  for (const Field& fact : facts) {
    if (fact.place == FactPlace::Kind) bank[std::string(fact.key)] = field_json(fact);
  }
  bank["size"] = r.file_size;
  for (const Field& fact : facts) {
    if (fact.place != FactPlace::Kind) bank[std::string(fact.key)] = field_json(fact);
  }
  const uint32_t rate = r.format != nullptr ? durations_rate(r, options) : 0;
  if (rate != 0) bank["duration_rate"] = rate;
}

json tone_json(const BankReport& r, const Tone& t, const InfoOptions& options) {
  json tone;
  for (const Field& field : tone_row(r, t, options.rate)) {
    tone[std::string(field.key)] = field_json(field);
  }
  return tone;
}

}  // namespace

std::string info_text(const BankReport& r, std::string_view file, const InfoOptions& options) {
  std::string out = header_line(r, file, options);
  out += table_text(r, options);
  if (r.problems.empty()) {
    out += "  no problems\n";
  } else {
    out += "  " + counted(r.problems.size(), "problem") + ":\n";
    for (const Problem& p : r.problems) out += "    " + p.message + "\n";
  }
  for (const std::string& note : r.notes) out += "  note: " + note + "\n";
  // Without this, a cut table's empty relink plan would count as reproducible and print "byte for
  // byte".
  if (!r.table_complete) return out;
  // A bank no linker takes comes back through unpack's manifest.
  const char* again = r.format->relink_dialect().linker.empty() ? "unpack and build" : "relink";
  if (r.relink.reproducible()) {
    out += fmt::format("  {}: byte for byte\n", again);
    return out;
  }
  out += fmt::format("  {}: not byte for byte", again);
  std::string extra;
  for (const std::string& fact : r.relink.differences) {
    // A difference worded exactly like a problem is not repeated; if every one is, the line points
    // to the problems instead.
    const bool is_problem = std::any_of(r.problems.begin(), r.problems.end(),
                                        [&](const Problem& p) { return p.message == fact; });
    if (!is_problem) extra += "    " + fact + "\n";
  }
  if (extra.empty()) return out + " (see the problems)\n";
  return out + "\n" + extra;
}

json info_json(const BankReport& r, std::string_view file, const InfoOptions& options) {
  json bank;
  bank["file"] = to_valid_utf8(file);
  bank["format"] = r.format_name();
  add_json_facts(r, options, bank);
  json tones = json::array();
  for (const Tone& t : r.tones) tones.push_back(tone_json(r, t, options));
  bank["tones"] = std::move(tones);
  json problems = json::array();
  for (const Problem& p : r.problems) {
    json item{{"kind", problem_kind_name(p.kind)}, {"message", to_valid_utf8(p.message)}};
    // -1 means no entry concerned, so the key is left out rather than written as -1.
    if (p.tone >= 0) item["tone"] = p.tone;
    if (p.other >= 0) item["other"] = p.other;
    problems.push_back(std::move(item));
  }
  bank["problems"] = std::move(problems);
  if (!r.notes.empty()) {
    json notes = json::array();
    for (const std::string& note : r.notes) notes.push_back(to_valid_utf8(note));
    bank["notes"] = std::move(notes);
  }
  // "relink" appears only for a complete table, matching the verdict in info_text.
  if (r.table_complete) {
    json differences = json::array();
    for (const std::string& fact : r.relink.differences) {
      differences.push_back(to_valid_utf8(fact));
    }
    bank["relink"] = {{"reproducible", r.relink.reproducible()},
                      {"differences", std::move(differences)}};
  }
  return bank;
}

json info_json_error(const Failure& failure) { return info_json_error(failure.what, failure.why); }

json info_json_error(std::string_view file, std::string_view error) {
  return json{{"file", to_valid_utf8(file)}, {"error", to_valid_utf8(error)}};
}

std::string json_document(const json& document) {
  // Indents by 2 and keeps non-ASCII text as is; invalid UTF-8 is replaced rather than making dump
  // throw.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace bankkit
