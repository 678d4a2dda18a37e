/*
 * Works out how the entries of a bank, unpacked into separate files, would be linked back: which
 * bytes each entry keeps, what each file is called, the list a linker reads and the shell commands
 * that run it. plan_relink picks entries with choose_tones. It then hands them to relay_pzi,
 * relay_p86 or relay_ppc, which lay them out as a relink would and return the table and size to
 * compare with the bank's own. Each way the rebuilt bank would differ becomes one sentence in
 * differences. One NameSet inside plan_relink keeps every name distinct even where case is
 * ignored.
 */
#include "bankkit/relink_plan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "bankkit/text_format.h"
#include "formats/byteio.h"
#include "formats/wave.h"

namespace bankkit {

namespace {

// Characters that a list cannot carry inside a name: the zarnotek PZI
// dialect ends a field at TAB, CR and LF; the linkppc dialect is read as
// text, where a 0x1A byte ends the list.
bool fits_list(std::string_view name, bool text_mode) {
  // An empty name can never be listed. NUL is refused in both dialects, and 0x1A only in text
  // mode, which plan_relink turns on for PPC banks alone.
  if (name.empty()) return false;
  for (char c : name) {
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0') return false;
    if (text_mode && c == '\x1A') return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // Lowers byte by byte through unsigned char, so bytes above 0x7F reach tolower as valid
  // non-negative values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Names handed out in the output directory, compared without regard to
// case so that the set also works where the file system ignores it.
class NameSet {
 public:
  // Marks a name as used without handing it out. This is for names that later claims must avoid
  // but that no claim produces, such as the bank itself.
  void reserve(std::string_view name) { taken_.insert(lower(name)); }
  // `name`, or with -2, -3, ... before its extension when taken.
  std::string claim(const std::string& name) {
    std::string candidate = name;
    const std::string stem = name_without_extension(name);
    const std::string base = stem.empty() ? name : stem;
    const std::string ext = stem.empty() ? std::string() : name.substr(stem.size());
    // Numbering starts at 2 and counts up until the lowered candidate is free. With tone001.wav
    // and tone001-2.wav taken, TONE001.WAV becomes TONE001-3.WAV. A name with no dot, or only a
    // leading one such as .cfg, gets the number at its end: .cfg-2.
    for (int n = 2; taken_.count(lower(candidate)) != 0; ++n) {
      candidate = base + "-" + std::to_string(n) + ext;
    }
    // The result is reserved as well, so claiming the same name twice from one set never returns
    // it twice.
    taken_.insert(lower(candidate));
    return candidate;
  }

 private:
  // Holds lowered names only; every lookup lowers first.
  std::set<std::string> taken_;
};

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
  }
  // Reached only for a value outside the listed enumerators; the name then gets no extension.
  return "";
}

// What the planning of one format hands back.
struct Relaid {
  std::vector<uint8_t> table;  // header and table as the relink writes them
  int64_t size = 0;            // the relinked file's size
  std::string first_moved;     // the first entry the relink puts elsewhere
};

// Facts that come straight from problems of the bank. The problems about
// single entries that extraction already reports are left to it.
void add_problem_facts(const BankReport& r, std::vector<std::string>& facts) {
  // The three kinds skipped here are the ones choose_tones words for each entry, so the same
  // trouble is not stated twice.
  for (const Problem& p : r.problems) {
    switch (p.kind) {
      case ProblemKind::NegativeLength:
      case ProblemKind::OutsideFile:
      case ProblemKind::PartlyOutside:
        break;
      default:
        facts.push_back(p.message);
        break;
    }
  }
}

// Chooses the bytes of each entry: every entry in use that has bytes inside
// the file (or claims none), with a fact for each that cannot be taken whole.
std::vector<ToneFile> choose_tones(const BankReport& r, const char* label,
                                   std::vector<std::string>& facts) {
  std::vector<ToneFile> tones;
  for (const Tone& t : r.tones) {
    // A negative size produces no ToneFile, so the entry gets neither a file nor a list line.
    if (t.length < 0) {
      facts.push_back(format_text("%s %d: its size %lld is negative; it is left out", label,
                                  t.number, static_cast<long long>(t.length)));
      continue;
    }
    // An entry that claims zero bytes passes this test and is kept with count 0. Only one that
    // claims bytes but has none inside the file is dropped.
    if (t.length > 0 && t.inside_length == 0) {
      facts.push_back(format_text(
          "%s %d: its %lld bytes at %lld lie wholly outside the file; it "
          "is left out",
          label, t.number, static_cast<long long>(t.length), static_cast<long long>(t.first)));
      continue;
    }
    ToneFile f;
    f.number = t.number;
    // Only the part inside the bank is taken: for an entry of 1000 bytes with 600 inside, count is
    // 600 and one fact says so.
    f.from = t.inside_first;
    f.count = t.inside_length;
    if (f.count < t.length) {
      facts.push_back(
          format_text("%s %d: only %lld of its %lld bytes (from %lld) lie inside the "
                      "file; those are extracted",
                      label, t.number, static_cast<long long>(f.count),
                      static_cast<long long>(t.length), static_cast<long long>(t.first)));
    }
    tones.push_back(f);
  }
  return tones;
}

// Lays the entries back to back from the start of the data area, in the order of `tones`. Counts
// 100, 0 and 50 get offsets 0, 100 and 100, and the relinked size is kPziDataStart + 150.
Relaid relay_pzi(const BankReport& r, std::vector<ToneFile>& tones) {
  formats::PziTable table;
  table.header = formats::make_pzi_header();
  int64_t running = 0;
  Relaid out;
  for (ToneFile& f : tones) {
    // Each chosen file was made from an entry of r.tones, so the entry is found again by number to
    // get its rate and loop points.
    const Tone& t = *std::find_if(r.tones.begin(), r.tones.end(),
                                  [&](const Tone& x) { return x.number == f.number; });
    f.rate = t.pzi.rate;
    f.loop_start = t.pzi.loop_start;
    f.loop_end = t.pzi.loop_end;
    if (f.count > 0) {
      f.kind = ToneFileKind::Wave;
    } else {
      // link finds an empty data chunk only when another chunk follows it;
      // a raw file says the same, except that it cannot carry rate 0.
      f.kind = f.rate != 0 ? ToneFileKind::Ppi : ToneFileKind::EmptyWave;
    }
    // Table slots are indexed by entry number: an entry keeps its slot, and only its offset can
    // change.
    formats::PziEntry& e = table.entries[static_cast<size_t>(f.number)];
    e.offset = static_cast<uint32_t>(running);
    e.length = static_cast<int32_t>(f.count);
    e.loop_start = f.loop_start;
    e.loop_end = f.loop_end;
    e.rate = f.rate;
    // Only the first differing offset is recorded; later ones leave first_moved as it is.
    if (out.first_moved.empty() && e.offset != t.pzi.offset) {
      out.first_moved = format_text("tone %d lies at offset %u; a relink puts it at %u", f.number,
                                    t.pzi.offset, e.offset);
    }
    running += f.count;
  }
  out.table = formats::serialize_pzi_table(table);
  out.size = formats::kPziDataStart + running;
  return out;
}

// Only the lengths go to plan_p86_from_pzi, through a PZI-shaped array; the positions come back
// from that planner rather than being worked out here.
Relaid relay_p86(const BankReport& r, std::vector<ToneFile>& tones,
                 std::vector<std::string>& facts) {
  std::array<formats::PziEntry, formats::kPziTones> pzi{};
  for (ToneFile& f : tones) {
    f.kind = ToneFileKind::Pc8;
    // A slot number beyond the PZI array keeps its file but is marked unlisted and adds no length
    // to the plan.
    if (f.number >= formats::kPziTones) {
      f.listed = false;
      facts.push_back(
          format_text("slot %d: a PZI bank has tones 0 to 127 only, so the list "
                      "cannot name it; its file is written all the same",
                      f.number));
      continue;
    }
    pzi[static_cast<size_t>(f.number)].length = static_cast<int32_t>(f.count);
  }
  const formats::P86Plan plan = formats::plan_p86_from_pzi(pzi);
  Relaid out;
  for (const Tone& t : r.tones) {
    const formats::P86Slot& s = plan.slots[static_cast<size_t>(t.number)];
    // Slots of length zero are skipped, so an empty slot with a different position does not count
    // as moved. The loop stops at the first slot that did move.
    if (s.length != 0 && s.position != t.p86.position) {
      out.first_moved =
          format_text("slot %d lies at %lld; a relink puts it at %lld", t.number,
                      static_cast<long long>(t.p86.position), static_cast<long long>(s.position));
      break;
    }
  }
  out.table = formats::serialize_p86_table(plan);
  out.size = plan.total;
  // The planned size is still returned; going over the maximum only adds a fact.
  if (plan.total > formats::kP86MaxSize) {
    facts.push_back(format_text(
        "the slots add up to a bank of %lld bytes, more than pzi2p86 "
        "writes (%lld)",
        static_cast<long long>(plan.total), static_cast<long long>(formats::kP86MaxSize)));
  }
  return out;
}

// Each element is placed in the order of `tones` by place_ppc_element, which keeps the starts,
// ends and file size in `layout`.
Relaid relay_ppc(const BankReport& r, std::vector<ToneFile>& tones,
                 std::vector<std::string>& facts) {
  formats::PpcLayout layout;
  for (ToneFile& f : tones) {
    f.kind = ToneFileKind::Adpcm;
    // An element whose size is not a multiple of the block size is never placed, so later elements
    // are laid out as if it were absent.
    if (f.count % formats::kPpcBlockSize != 0) {
      f.listed = false;
      facts.push_back(
          format_text("element %d: its %lld bytes are no whole number of 32-byte "
                      "blocks, which linkppc refuses, so the list leaves it out; its "
                      "file is written all the same",
                      f.number, static_cast<long long>(f.count)));
      continue;
    }
    formats::place_ppc_element(layout, f.number, f.count);
  }
  Relaid out;
  for (const Tone& t : r.tones) {
    const formats::PpcEntry& e = layout.entries[static_cast<size_t>(t.number)];
    // A start of 0 is taken as an element the layout did not place. Only placed elements are
    // compared with the bank's own entry.
    if (e.start != 0 && !(e == t.ppc)) {
      out.first_moved = format_text(
          "element %d lies at 0x%04X-0x%04X; a relink puts it at "
          "0x%04X-0x%04X",
          t.number, t.ppc.start, t.ppc.end, e.start, e.end);
      break;
    }
  }
  out.table = formats::serialize_ppc_table(layout);
  out.size = layout.file_size;
  if (layout.file_size > formats::kPpcMaxBankSize) {
    facts.push_back(
        format_text("the listed elements make a bank of %lld bytes, more than "
                    "linkppc writes (%d): the list will not link",
                    static_cast<long long>(layout.file_size), formats::kPpcMaxBankSize));
  }
  return out;
}

// These kinds already explain why entries would land elsewhere. While any of them is present,
// plan_relink does not add first_moved as a fact of its own.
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

// One tab-separated list line: the number and the file name. For PZI the rate follows, and then
// both loop points, but only when either is not -1. Tone 3 at 16000 Hz with both points at -1
// gives 3, tone003.wav, 16000.
std::string tone_line(const ToneFile& f, BankKind kind) {
  std::string line = std::to_string(f.number) + "\t" + f.name;
  if (kind == BankKind::Pzi) {
    line += "\t" + std::to_string(f.rate);
    if (f.loop_start != -1 || f.loop_end != -1) {
      line += "\t" + std::to_string(f.loop_start) + "\t" + std::to_string(f.loop_end);
    }
  }
  return line + "\n";
}

}  // namespace

// Returns the name up to its last dot: a.b.wav gives a.b. With no dot, or only a dot at position 0
// as in .cfg, the result is empty, and callers read that as no extension.
std::string name_without_extension(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::string();
  return std::string(name.substr(0, dot));
}

// A word made only of letters, digits and the listed punctuation is returned as it is. Anything
// else, the empty word included, is put in single quotes, with each quote inside written as '\''.
// So my bank.lxi becomes 'my bank.lxi', it's becomes 'it'\''s', and an empty word becomes ''.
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
  RelinkPlan plan;
  std::vector<std::string>& facts = plan.differences;
  NameSet names;
  names.reserve(file_name);

  // The bank's name as the list gives it.
  const bool text_mode = r.kind == BankKind::Ppc;
  const bool name_fits = fits_list(file_name, text_mode);
  // When the bank's own name cannot go into the list, a fixed name for its kind stands in and a
  // fact records it. Every later name is derived from own_name.
  std::string own_name = name_fits                 ? std::string(file_name)
                         : r.kind == BankKind::Pzi ? "bank.pzi"
                         : r.kind == BankKind::P86 ? "bank.P86"
                                                   : "bank.ppc";
  if (!name_fits) {
    facts.push_back(
        format_text("a list cannot name this bank as it is named (empty, or with a "
                    "tab or line break); the list names it %s",
                    own_name.c_str()));
  }
  // The PZI name comes from the P86 name. SONG.P86 gives SONG.PZI and then SONG.P86 again.
  // song.p86 gives song.PZI and song.P86, which differs from the bank's name and so adds a fact. A
  // name under three characters, such as ab, gets .PZI appended and ends up as ab.P86.
  if (r.kind == BankKind::P86) {
    // pzi2p86 names its output after the PZI bank: the last three
    // characters become "P86".
    plan.bank_name =
        own_name.size() >= 3 ? own_name.substr(0, own_name.size() - 3) + "PZI" : own_name + ".PZI";
    plan.relinked_name = plan.bank_name.substr(0, plan.bank_name.size() - 3) + "P86";
    if (name_fits && plan.relinked_name != own_name) {
      facts.push_back(format_text("the name does not end in P86: pzi2p86 writes %s",
                                  plan.relinked_name.c_str()));
    }
  } else {
    plan.bank_name = own_name;
    plan.relinked_name = own_name;
  }
  // Both bank names are reserved before any claim, so neither the list nor a tone file can take
  // them.
  names.reserve(plan.bank_name);
  names.reserve(plan.relinked_name);
  std::string stem = name_without_extension(own_name);
  if (stem.empty()) stem = own_name;
  // The list is named after the bank's stem: song.pzi gives song.lxi, or song-2.lxi when that name
  // is already taken.
  plan.list_name = names.claim(stem + ".lxi");

  // The entries, as the linkers would lay them out.
  const char* label = r.kind == BankKind::Pzi   ? "tone"
                      : r.kind == BankKind::P86 ? "slot"
                                                : "element";
  plan.tones = choose_tones(r, label, facts);
  if (r.kind == BankKind::Pzi && r.pzi_magic == formats::PziMagic::Pzi0) {
    facts.push_back("the magic is the older PZI0: link writes PZI1");
  }
  add_problem_facts(r, facts);
  // The relay functions also set each file's kind and may mark files unlisted. The explained test
  // and the list lines below depend on both, so relaying has to come first.
  Relaid relaid = r.kind == BankKind::Pzi   ? relay_pzi(r, plan.tones)
                  : r.kind == BankKind::P86 ? relay_p86(r, plan.tones, facts)
                                            : relay_ppc(r, plan.tones, facts);
  const bool laid_out_alike = relaid.first_moved.empty();
  const bool explained = std::any_of(r.problems.begin(), r.problems.end(), explains_layout) ||
                         std::any_of(plan.tones.begin(), plan.tones.end(),
                                     [](const ToneFile& f) { return !f.listed; });
  // A moved layout becomes a fact only when no problem or unlisted file accounts for it.
  if (!laid_out_alike && !explained) facts.push_back(relaid.first_moved);
  // If the table or size still differs while no fact has been recorded, a general one is added. A
  // mismatch therefore always leaves at least one entry in differences.
  if (relaid.table != r.table || relaid.size != r.file_size) {
    if (facts.empty()) {
      facts.push_back(
          format_text("a relink writes a bank of %lld bytes whose header or table "
                      "differs from this one's",
                      static_cast<long long>(relaid.size)));
    }
  }

  // File names, then the list.
  for (ToneFile& f : plan.tones) {
    // Tone names are claimed after the list name, so the list keeps its name on a clash. Entry 7
    // of a PZI bank that has bytes gets tone007.wav.
    f.name = names.claim(format_text("tone%03d", f.number) + file_extension(f.kind));
  }
  const char* dialect_note = r.kind == BankKind::Ppc ? "zarnotek linkppc" : "zarnotek link";
  std::string& list = plan.list_text;
  // The list opens with a comment line giving the commands that rebuild the bank. The line
  // starting with * then names the bank to be written.
  list = format_text("; written by bankkit unpack: %s %s", dialect_note, plan.list_name.c_str());
  if (r.kind == BankKind::P86)
    list += format_text(", then zarnotek pzi2p86 %s", plan.bank_name.c_str());
  list += format_text(", in this directory, makes %s\n", plan.relinked_name.c_str());
  list += "*\t" + plan.bank_name + "\n";
  for (const ToneFile& f : plan.tones) {
    // Unlisted files are still written but get no line here.
    if (f.listed) list += tone_line(f, r.kind);
  }
  // Every word passed to the shell goes through shell_word. A P86 bank gets a second command that
  // turns the PZI into the P86.
  plan.commands.push_back(std::string(dialect_note) + " " + shell_word(plan.list_name));
  if (r.kind == BankKind::P86)
    plan.commands.push_back("zarnotek pzi2p86 " + shell_word(plan.bank_name));
  return plan;
}

// Wave gets a header for count bytes of 8-bit mono at the tone's rate, and a pad byte after an odd
// count. The raw kinds get empty frames, so their files hold the entry's bytes alone.
ToneFileFrame tone_file_frame(const ToneFile& tone) {
  ToneFileFrame frame;
  switch (tone.kind) {
    case ToneFileKind::Wave:
      frame.before = formats::make_wave_header(tone.rate, 1, 8, static_cast<uint32_t>(tone.count));
      if (tone.count % 2 != 0) frame.after.push_back(0);  // the RIFF pad byte
      break;
    case ToneFileKind::EmptyWave: {
      // An empty data chunk and then an empty INFO list, so that the data
      // chunk begins before the end that the RIFF size gives.
      frame.before = formats::make_wave_header(tone.rate, 1, 8, 0);
      static constexpr uint8_t kInfo[12] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
      frame.before.insert(frame.before.end(), kInfo, kInfo + sizeof kInfo);
      // The RIFF size at offset 4 is rewritten to cover the appended list: the whole frame less
      // the 8 bytes of the RIFF id and size field.
      formats::put_u32le(frame.before.data() + 4, static_cast<uint32_t>(frame.before.size() - 8));
      break;
    }
    case ToneFileKind::Ppi:
    case ToneFileKind::Pc8:
    case ToneFileKind::Adpcm:
      break;
  }
  return frame;
}

}  // namespace bankkit
