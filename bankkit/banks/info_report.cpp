#include "bankkit/banks/info_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "bankkit/banks/bank_format.h"
#include "bankkit/basics/console_text.h"
#include "bankkit/basics/utf8.h"

namespace bankkit {

namespace {

using json = nlohmann::ordered_json;

std::string counted(size_t n, const char* word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::string header_line(const BankReport& r, std::string_view file, const InfoOptions& options) {
  std::string line = shown_name(file);
  if (r.format == nullptr) return line + fmt::format(": not a known bank, {} bytes\n", r.file_size);
  line += fmt::format(": {}, {} bytes", r.format->kind_text(r), r.file_size);
  if (r.table_complete) line += ", " + counted(r.tones.size(), r.entry_label()) + " in use";
  line += r.format->info_header_tail(r, options.rate);
  return line + "\n";
}

std::string table_text(const BankReport& r, const InfoOptions& options) {
  if (r.tones.empty()) return std::string();
  std::string out = r.format->info_table_heading();
  for (const Tone& t : r.tones) out += r.format->info_row(r, t, options.rate);
  return out;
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
  if (!r.table_complete) return out;
  if (r.relink.reproducible()) {
    out += "  relink: byte for byte\n";
    return out;
  }
  out += "  relink: not byte for byte";
  std::string extra;
  for (const std::string& fact : r.relink.differences) {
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
  if (r.format != nullptr) r.format->add_json_identity(r, bank);
  bank["size"] = r.file_size;
  if (r.format != nullptr) r.format->add_json_facts(r, options.rate, bank);
  json tones = json::array();
  for (const Tone& t : r.tones) tones.push_back(r.format->tone_json(r, t, options.rate));
  bank["tones"] = std::move(tones);
  json problems = json::array();
  for (const Problem& p : r.problems) {
    json item{{"kind", problem_kind_name(p.kind)}, {"message", to_valid_utf8(p.message)}};
    if (p.tone >= 0) item["tone"] = p.tone;
    if (p.other >= 0) item["other"] = p.other;
    problems.push_back(std::move(item));
  }
  bank["problems"] = std::move(problems);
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

json info_json_error(std::string_view file, std::string_view error) {
  return json{{"file", to_valid_utf8(file)}, {"error", to_valid_utf8(error)}};
}

std::string json_document(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace bankkit
