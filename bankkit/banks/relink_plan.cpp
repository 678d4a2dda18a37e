#include "bankkit/banks/relink_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/manifest.h"
#include "bankkit/files/output_paths.h"
#include "bankkit/files/wave_output.h"
#include "formats/byteio.h"

namespace bankkit {

namespace {

// Characters that a list cannot carry inside a name: the zarnotek PZI
// dialect ends a field at TAB, CR and LF; the linkppc dialect is read as
// text, where a 0x1A byte ends the list.
bool fits_list(std::string_view name, bool text_mode) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0') return false;
    if (text_mode && c == '\x1A') return false;
  }
  return true;
}

const char* file_extension(ToneFileKind kind) {
  switch (kind) {
    case ToneFileKind::Wave:
    case ToneFileKind::EmptyWave:
      return ".wav";
    case ToneFileKind::Ppi:
      return ".ppi";
    case ToneFileKind::Pc8:
      return ".pc8";
    case ToneFileKind::Adpcm:
      return ".adp";
    case ToneFileKind::SsgLevels:
      return ".ssg";
  }
  return "";
}

// Facts that come straight from problems of the bank. The problems about
// single entries that extraction already reports are left to it.
void add_problem_facts(const BankReport& r, std::vector<std::string>& facts) {
  // Where build remakes the bank, the manifest's keys carry the header's values.
  const bool built_again = r.format->relink_dialect().linker.empty();
  for (const Problem& p : r.problems) {
    if (built_again &&
        (p.kind == ProblemKind::ReservedBytes || p.kind == ProblemKind::EntryCount)) {
      continue;
    }
    switch (p.kind) {
      case ProblemKind::NegativeLength:
      case ProblemKind::OutsideFile:
      case ProblemKind::PartlyOutside:
      case ProblemKind::BadLoop:  // the list gives the loop's fields as they are
        break;
      default:
        facts.push_back(p.message);
        break;
    }
  }
}

// Chooses the bytes of each entry: every entry in use that has bytes inside
// the file (or claims none), with a fact for each that cannot be taken whole.
std::vector<ToneFile> choose_tones(const BankReport& r, std::vector<std::string>& facts) {
  const char* label = r.entry_label();
  std::vector<ToneFile> tones;
  for (const Tone& t : r.tones) {
    if (t.length < 0) {
      facts.push_back(
          fmt::format("{} {}: its size {} is negative; it is left out", label, t.number, t.length));
      continue;
    }
    if (t.length > 0 && t.inside_length == 0) {
      facts.push_back(
          fmt::format("{} {}: its {} bytes at {} lie wholly outside the file; it is left out",
                      label, t.number, t.length, t.first));
      continue;
    }
    ToneFile f;
    f.number = t.number;
    f.from = t.inside_first;
    f.count = t.inside_length;
    f.rate = static_cast<uint16_t>(t.rate);
    f.loop_start = t.loop_start;
    f.loop_end = t.loop_end;
    f.attenuation = t.attenuation;
    if (f.count < t.length) {
      facts.push_back(fmt::format(
          "{} {}: only {} of its {} bytes (from {}) lie inside the file; those are extracted",
          label, t.number, f.count, t.length, t.first));
    }
    tones.push_back(f);
  }
  return tones;
}

// What a relink of the listed files makes, laid out by the format.
struct Relaid {
  BankLayout layout;
  std::string first_moved;  // the first entry the relink puts elsewhere
};

// What a bank is laid out with again: its format's keys as the bank's
// header gives them, and its rate.
BankSettings settings_of(const BankReport& r) {
  return {r.format->bank_keys_of(r), r.format->bank_rate(r)};
}

// A tone file as it is laid out again, with the keys its entry gives.
LaidTone laid_again(const BankReport& r, const BankSettings& bank, const ToneFile& f) {
  const BankFormat& format = *r.format;
  LaidTone laid{f.number, f.count, f.rate, f.loop_start, f.loop_end, {}};
  const auto tone = std::find_if(r.tones.begin(), r.tones.end(),
                                 [&](const Tone& t) { return t.number == f.number; });
  if (tone != r.tones.end()) laid.keys = format.tone_keys_of(r, *tone);
  if (!format.keeps_tone_rates()) laid.rate = format.made_rate(bank, laid.keys);
  return laid;
}

Relaid relay(const BankReport& r, const std::vector<ToneFile>& files,
             std::vector<std::string>& facts) {
  const BankFormat& format = *r.format;
  const BankSettings bank = settings_of(r);
  std::vector<LaidTone> laid;
  for (const ToneFile& f : files) {
    if (f.listed) laid.push_back(laid_again(r, bank, f));
  }
  Relaid out;
  out.layout = format.lay_out(laid, bank);
  const std::string too_large = format.too_large_fact(out.layout.size);
  if (!too_large.empty()) facts.push_back(too_large);
  for (size_t i = 0; i < laid.size() && out.first_moved.empty(); ++i) {
    out.first_moved = format.moved_fact(r, laid[i].number, out.layout, i);
  }
  return out;
}

bool explains_layout(const Problem& p) {
  switch (p.kind) {
    case ProblemKind::InHeader:
    case ProblemKind::Overlap:
    case ProblemKind::OutOfOrder:
    case ProblemKind::Gap:
    case ProblemKind::NegativeLength:
    case ProblemKind::OutsideFile:
    case ProblemKind::PartlyOutside:
      return true;
    default:
      return false;
  }
}

std::string tone_line(const ToneFile& f, bool with_rate) {
  std::string line = std::to_string(f.number) + "\t" + f.name;
  if (with_rate) {
    line += "\t" + std::to_string(f.rate);
    if (f.loop_start != -1 || f.loop_end != -1) {
      line += "\t" + std::to_string(f.loop_start) + "\t" + std::to_string(f.loop_end);
    }
  }
  return line + "\n";
}

// Names the tone files, then writes the list that names them and the
// commands that link it.
void name_files_and_list(const BankFormat& format, NameSet& names, RelinkPlan& plan) {
  const RelinkDialect dialect = format.relink_dialect();
  for (ToneFile& f : plan.tones) {
    f.name = names.claim(fmt::format("tone{:03}", f.number) + file_extension(f.kind));
  }
  if (dialect.linker.empty()) return;  // no linker takes the format: no list
  std::string& list = plan.list_text;
  list = fmt::format("; written by bankkit unpack: {} {}", dialect.linker, plan.list_name);
  if (!dialect.converter.empty()) {
    list += fmt::format(", then {} {}", dialect.converter, plan.bank_name);
  }
  list += fmt::format(", in this directory, makes {}\n", plan.relinked_name);
  list += "*\t" + plan.bank_name + "\n";
  for (const ToneFile& f : plan.tones) {
    if (f.listed) list += tone_line(f, format.stores_rates());
  }
  plan.commands.push_back(std::string(dialect.linker) + " " + shell_word(plan.list_name));
  if (!dialect.converter.empty()) {
    plan.commands.push_back(std::string(dialect.converter) + " " + shell_word(plan.bank_name));
  }
}

// A tone of the manifest as build would take it from the table's values,
// or none when build cannot take it at all (a rate of 0). Each change is a
// fact in `unbuilt`.
std::optional<ManifestTone> manifest_tone(const BankFormat& format, const ToneFile& f,
                                          std::vector<std::string>& unbuilt) {
  const char* label = format.entry_label();
  ManifestTone tone;
  tone.number = f.number;
  tone.path = tone.path_text = f.name;
  if (!takes_tone_rates(format)) return tone;
  if (f.rate == 0) {
    unbuilt.push_back(fmt::format(
        "{} {}: its rate is 0, which build refuses; the manifest leaves it out", label, f.number));
    return std::nullopt;
  }
  tone.rate = f.rate;
  if (f.loop_start == -1 && f.loop_end == -1) return tone;
  const int64_t samples = samples_in_bytes(format.encoding(), f.count);
  if (f.loop_start > f.loop_end) {
    unbuilt.push_back(
        fmt::format("{} {}: its loop from {} to {} ends before it starts, which build refuses; the "
                    "manifest gives "
                    "it no loop",
                    label, f.number, f.loop_start, f.loop_end));
  } else if (f.loop_start < 0 || f.loop_end >= samples) {
    unbuilt.push_back(
        fmt::format("{} {}: its loop from {} to {} lies outside its {} samples, which build "
                    "refuses; the manifest "
                    "gives it no loop",
                    label, f.number, f.loop_start, f.loop_end, samples));
  } else {
    tone.loop = {LoopKind::Range, f.loop_start, f.loop_end};
  }
  return tone;
}

}  // namespace

std::string name_without_extension(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::string();
  return std::string(name.substr(0, dot));
}

std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._-+/:,=@%", c) != nullptr;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

RelinkPlan plan_relink(const BankReport& r, std::string_view file_name) {
  const BankFormat& format = *r.format;
  const RelinkDialect dialect = format.relink_dialect();
  RelinkPlan plan;
  std::vector<std::string>& facts = plan.differences;
  NameSet names;
  names.reserve(file_name);

  // The bank's name as the list gives it.
  const bool name_fits = dialect.linker.empty() || fits_list(file_name, dialect.text_list);
  const std::string own_name =
      name_fits ? std::string(file_name) : std::string(dialect.fallback_name);
  if (!name_fits) {
    facts.push_back(
        fmt::format("a list cannot name this bank as it is named (empty, or with a "
                    "tab or line break); the list names it {}",
                    own_name));
  }
  format.name_relink(own_name, name_fits, plan, facts);
  names.reserve(plan.bank_name);
  names.reserve(plan.relinked_name);
  std::string stem = name_without_extension(own_name);
  if (stem.empty()) stem = own_name;
  plan.list_name = names.claim(stem + ".lxi");

  // The entries, as the linkers would lay them out.
  plan.tones = choose_tones(r, facts);
  format.add_header_facts(r, facts);
  add_problem_facts(r, facts);
  format.assign_tone_files(plan.tones, facts);
  const Relaid relaid = relay(r, plan.tones, facts);
  const bool explained = std::any_of(r.problems.begin(), r.problems.end(), explains_layout) ||
                         std::any_of(plan.tones.begin(), plan.tones.end(),
                                     [](const ToneFile& f) { return !f.listed; });
  if (!relaid.first_moved.empty() && !explained) facts.push_back(relaid.first_moved);
  if (relaid.layout.table != r.table || relaid.layout.size != r.file_size) {
    if (facts.empty()) {
      facts.push_back(
          fmt::format("a relink writes a bank of {} bytes whose header or table differs from "
                      "this one's",
                      relaid.layout.size));
    }
  }

  name_files_and_list(format, names, plan);
  return plan;
}

UnpackManifest plan_manifest(const BankReport& r) {
  const BankFormat& format = *r.format;
  const RelinkPlan& plan = r.relink;
  UnpackManifest out;
  NameSet names;
  names.reserve(plan.list_name);
  names.reserve(plan.bank_name);
  names.reserve(plan.relinked_name);
  for (const ToneFile& f : plan.tones) names.reserve(f.name);
  std::string stem = name_without_extension(plan.list_name);
  if (stem.empty()) stem = plan.list_name;
  out.name = names.claim(stem + ".toml");
  out.command = "bankkit build " + shell_word(out.name);

  Manifest manifest;
  manifest.name = out.name;
  manifest.format = &format;
  manifest.output = manifest.output_text = plan.relinked_name;
  // Tones that keep no rate of their own are made at the manifest's: given,
  // so that a sample put in place of a tone file is made at the bank's.
  if (!takes_tone_rates(format))
    manifest.rate = format.bank_rate(r).value_or(format.default_rate());
  manifest.format_keys = format.bank_keys_of(r);
  const BankSettings bank{manifest.format_keys, manifest.rate};
  std::vector<LaidTone> laid;
  for (const ToneFile& f : plan.tones) {
    std::optional<ManifestTone> tone = manifest_tone(format, f, out.unbuilt);
    if (!tone) continue;
    const auto read = std::find_if(r.tones.begin(), r.tones.end(),
                                   [&](const Tone& t) { return t.number == f.number; });
    if (read != r.tones.end()) tone->format_keys = format.tone_keys_of(r, *read);
    const uint32_t rate = takes_tone_rates(format) ? tone->rate.value_or(0)
                                                   : format.made_rate(bank, tone->format_keys);
    if (rate == 0) {
      out.unbuilt.push_back(
          fmt::format("{} {}: its rate is 0, which build refuses; the manifest "
                      "leaves it out",
                      format.entry_label(), f.number));
      continue;
    }
    laid.push_back({tone->number, f.count, rate, static_cast<int32_t>(tone->loop.start),
                    static_cast<int32_t>(tone->loop.end), tone->format_keys});
    manifest.tones.push_back(std::move(*tone));
  }
  const BankLayout layout = format.lay_out(laid, bank);
  out.reproducible = out.unbuilt.empty() && layout.table == r.table && layout.size == r.file_size &&
                     layout.size <= format.max_size() && layout.refusal.empty() &&
                     std::all_of(layout.after.begin(), layout.after.end(),
                                 [](const std::vector<uint8_t>& a) { return a.empty(); });

  const Result<std::string> text = manifest_text(manifest, out.name);
  if (!text) {
    out.why_not = text.failure().why;
    return out;
  }
  out.text = fmt::format("# written by bankkit unpack: `{}`, in this directory, makes {}\n",
                         out.command, plan.relinked_name);
  for (const std::string& fact : out.unbuilt) out.text += "# not as it is: " + fact + "\n";
  out.text += *text;
  return out;
}

ToneFileFrame tone_file_frame(const ToneFile& tone) {
  ToneFileFrame frame;
  switch (tone.kind) {
    case ToneFileKind::Wave: {
      WaveFrame wave = wave_frame(tone.rate, 8, tone.count);
      frame.before = std::move(wave.header);
      frame.after = std::move(wave.pad);
      break;
    }
    case ToneFileKind::EmptyWave: {
      // An empty data chunk and then an empty INFO list, so that the data
      // chunk begins before the end that the RIFF size gives.
      frame.before = wave_frame(tone.rate, 8, 0).header;
      static constexpr uint8_t kInfo[12] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
      frame.before.insert(frame.before.end(), kInfo, kInfo + sizeof kInfo);
      formats::put_u32le(frame.before.data() + 4, static_cast<uint32_t>(frame.before.size() - 8));
      break;
    }
    case ToneFileKind::Ppi:
    case ToneFileKind::Pc8:
    case ToneFileKind::Adpcm:
    case ToneFileKind::SsgLevels:
      break;
  }
  return frame;
}

}  // namespace bankkit
