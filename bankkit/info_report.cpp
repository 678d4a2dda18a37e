/*
 * Renders a BankReport as text for a person or as an ordered JSON object. info_text joins a header
 * line, a table whose columns depend on the bank kind, the problems and, when the table was read
 * whole, whether relinking reproduces the file byte for byte. info_json gives the same facts, with
 * tone_json making one table row. Every file name, message and difference passes through
 * to_valid_utf8 before it enters JSON, and json_document turns a document into indented text.
 */
#include "bankkit/info_report.h"

#include <algorithm>

#include "bankkit/json_text.h"
#include "bankkit/text_format.h"

namespace bankkit {

namespace {

using json = nlohmann::ordered_json;

// Adds an "s" unless n is exactly one: counted(1, "problem") gives "1 problem", counted(0,
// "problem") gives "0 problems".
std::string counted(size_t n, const char* word) {
  return format_text("%zu %s%s", n, word, n == 1 ? "" : "s");
}

// A negative duration stands for one that cannot be given: "-" here, null in duration_json.
std::string duration_text(double seconds) {
  return seconds < 0 ? std::string("-") : format_text("%.3f s", seconds);
}

json duration_json(double seconds) { return seconds < 0 ? json(nullptr) : json(seconds); }

// Passes twice the byte length to duration_seconds at the rate from the options; an unknown
// (negative) length stays -1 instead of being doubled.
double ppc_duration(const Tone& t, const InfoOptions& options) {
  return duration_seconds(t.length < 0 ? -1 : t.length * 2, options.ppc_rate);
}

std::string header_line(const BankReport& r, std::string_view file, const InfoOptions& options) {
  std::string line(file);
  const long long size = static_cast<long long>(r.file_size);
  switch (r.kind) {
    case BankKind::Pzi:
      line += format_text(": PZI bank, magic %s, %lld bytes",
                          r.pzi_magic == formats::PziMagic::Pzi0 ? "PZI0" : "PZI1", size);
      break;
    case BankKind::P86:
      line += format_text(": P86 bank, %lld bytes", size);
      break;
    case BankKind::Ppc:
      line += format_text(": PPC bank, %lld bytes", size);
      break;
    case BankKind::Unknown:
      // An unknown bank ends its line here, with its own newline and no count or address.
      return line + format_text(": not a known bank, %lld bytes\n", size);
  }
  // The count of entries in use, and for PPC the next address as four hex digits, appear only when
  // the table was read whole.
  if (r.table_complete) line += ", " + counted(r.tones.size(), entry_label(r.kind)) + " in use";
  if (r.kind == BankKind::Ppc && r.table_complete) {
    line +=
        format_text(", next address 0x%04X, durations at %u Hz", r.next_address, options.ppc_rate);
  }
  return line + "\n";
}

std::string table_text(const BankReport& r, const InfoOptions& options) {
  // With no tones there are no column headings either.
  if (r.tones.empty()) return std::string();
  std::string out;
  switch (r.kind) {
    case BankKind::Pzi:
      out += "  tone      offset     length   rate  loop start    loop end  duration\n";
      for (const Tone& t : r.tones) {
        const formats::PziEntry& e = t.pzi;
        out += format_text("  %4d  %10u %10d  %5u %11d %11d  %s\n", t.number, e.offset, e.length,
                           e.rate, e.loop_start, e.loop_end,
                           duration_text(duration_seconds(e.length, e.rate)).c_str());
      }
      break;
    case BankKind::P86:
      out += "  slot    position     length\n";
      for (const Tone& t : r.tones) {
        out +=
            format_text("  %4d  %10lld %10lld\n", t.number, static_cast<long long>(t.p86.position),
                        static_cast<long long>(t.p86.length));
      }
      break;
    case BankKind::Ppc:
      out += "  element   start     end      bytes  duration\n";
      for (const Tone& t : r.tones) {
        out += format_text("  %7d  0x%04X  0x%04X %10lld  %s\n", t.number, t.ppc.start, t.ppc.end,
                           static_cast<long long>(t.length),
                           duration_text(ppc_duration(t, options)).c_str());
      }
      break;
    case BankKind::Unknown:
      break;
  }
  return out;
}

json tone_json(const BankReport& r, const Tone& t, const InfoOptions& options) {
  switch (r.kind) {
    case BankKind::Pzi: {
      const formats::PziEntry& e = t.pzi;
      return json{{"tone", t.number},
                  {"offset", e.offset},
                  {"length", e.length},
                  {"rate", e.rate},
                  {"loop_start", e.loop_start},
                  {"loop_end", e.loop_end},
                  {"duration", duration_json(duration_seconds(e.length, e.rate))}};
    }
    case BankKind::P86:
      return json{{"slot", t.number}, {"position", t.p86.position}, {"length", t.p86.length}};
    case BankKind::Ppc:
      return json{{"element", t.number},
                  {"start", t.ppc.start},
                  {"end", t.ppc.end},
                  {"bytes", t.length},
                  {"duration", duration_json(ppc_duration(t, options))}};
    case BankKind::Unknown:
      break;
  }
  // An unknown bank gives an empty object for each tone.
  return json::object();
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
  // A bank whose table was not read whole gets no relink line at all.
  if (!r.table_complete) return out;
  if (r.relink.reproducible()) {
    out += "  relink: byte for byte\n";
    return out;
  }
  out += "  relink: not byte for byte";
  std::string extra;
  // Differences already listed word for word as problems are not repeated. Example: differences A
  // and B with a problem A print "relink: not byte for byte" and then B alone; with problems A and
  // B the line ends in "(see the problems)".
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
  // An unknown bank is named "unknown" here rather than through bank_kind_name.
  bank["format"] = r.kind == BankKind::Unknown ? "unknown" : bank_kind_name(r.kind);
  if (r.kind == BankKind::Pzi) {
    bank["magic"] = r.pzi_magic == formats::PziMagic::Pzi0 ? "PZI0" : "PZI1";
  }
  bank["size"] = r.file_size;
  // These keys, like declared_size for P86, appear only when the table was read whole, matching
  // the text.
  if (r.kind == BankKind::Ppc && r.table_complete) {
    bank["next_address"] = r.next_address;
    bank["duration_rate"] = options.ppc_rate;
  }
  if (r.kind == BankKind::P86 && r.table_complete) bank["declared_size"] = r.declared_size;
  json tones = json::array();
  for (const Tone& t : r.tones) tones.push_back(tone_json(r, t, options));
  bank["tones"] = std::move(tones);
  json problems = json::array();
  for (const Problem& p : r.problems) {
    json item{{"kind", problem_kind_name(p.kind)}, {"message", to_valid_utf8(p.message)}};
    // tone and other are left out when negative.
    if (p.tone >= 0) item["tone"] = p.tone;
    if (p.other >= 0) item["other"] = p.other;
    problems.push_back(std::move(item));
  }
  bank["problems"] = std::move(problems);
  // Unlike the text, the JSON lists every difference, including those also given as problems.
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

// A document holding only the file and an error message, with no report fields.
json info_json_error(std::string_view file, std::string_view error) {
  return json{{"file", to_valid_utf8(file)}, {"error", to_valid_utf8(error)}};
}

std::string json_document(const json& document) {
  // Two-space indent, non-ASCII bytes kept rather than escaped, and any invalid UTF-8 that still
  // reaches the dump replaced instead of making it throw; a newline ends the text.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace bankkit
