// bankkit check as a property, against the real linkers: random lists of
// each kind, built from a small pool of files, valid lines and now and then
// a pitfall check knows. For every list, check reports an error exactly
// when the linker fails, and a list check finds clean links to a bank that
// holds what the list says. 60 seeds for each kind: 180 lists, each run
// through check, its linker and (when clean) bankkit info.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

using testing_support::Dice;
using testing_support::make_ppc;
using testing_support::make_wave;
using testing_support::pattern;
using testing_support::RunResult;
using testing_support::TempDir;

// The pool: samples for link (kick.wav at 16540 Hz, low.wav at 8000 Hz,
// raw a.pc8 and b.ppi), raw ADPCM for the PPC lists (k.adp, j.adp), and
// the files of the pitfalls: a 16-bit WAVE, a WAVE named .pc8 and one
// named .adp, ADPCM of 33 bytes, a PPC bank holding element 3 under an
// upper-case and a lower-case name.
void write_pool(const TempDir& dir) {
  dir.write("kick.wav", make_wave(pattern(100, 1)));
  testing_support::WaveShape low;
  low.rate = 8000;
  dir.write("low.wav", make_wave(pattern(40, 2), low));
  dir.write("a.pc8", pattern(50, 3));
  dir.write("b.ppi", pattern(70, 4));
  testing_support::WaveShape wide;
  wide.bits = 16;
  wide.align = 2;
  dir.write("s16.wav", make_wave(pattern(64, 5), wide));
  dir.write("fake.pc8", make_wave(pattern(10, 6)));
  dir.write("w32.adp", make_wave(pattern(20, 7), wide));
  dir.write("k.adp", pattern(64, 8));
  dir.write("j.adp", pattern(96, 9));
  dir.write("odd.adp", pattern(33, 10));
  const auto bank = make_ppc({{3, {38, 39}}}, pattern(64, 11));
  dir.write("DRUMS.PPC", bank);
  dir.write("drums.ppc", bank);
}

// What a clean line puts into the bank.
struct Tone {
  int64_t length = 0;  // bytes
  int rate = 0;        // PZI
  int loop_start = -1;
  int loop_end = -1;
};

struct Sample {
  const char* name;
  int64_t length;
  int rate;  // the rate the tone gets when the list gives none (PZI)
};

struct Case {
  std::string list;
  std::string output;  // the bank the linker should write
  // The tones of the bank, as far as the valid lines tell (the content is
  // compared only when check finds the list clean).
  std::map<int, Tone> tones;
};

std::string tone_text(int tone) { return std::to_string(tone); }

// A tone number not yet in the list, below n.
int fresh_tone(Dice& dice, const std::map<int, Tone>& used, int n) {
  for (;;) {
    const int t = dice.below(n);
    if (used.count(t) == 0) return t;
  }
}

// Each list: its first line, valid lines and, each with a chance, pitfall
// lines (one known finding each) among them.
Case link_case(Dice& dice) {
  static const std::vector<Sample> samples = {
      {"kick.wav", 100, 16540}, {"low.wav", 40, 8000}, {"a.pc8", 50, 16540}, {"b.ppi", 70, 16540}};
  static const std::vector<int> rates = {8000, 22050, 44100, 65535};
  Case c;
  c.output = "kit.pzi";
  const int shift = dice.chance(30) ? dice.below(40) : 0;
  std::vector<std::string> lines;
  if (dice.chance(5)) lines.push_back("1\tkick.wav");  // error: no-bank-line
  lines.push_back("*\tkit.pzi" + (shift != 0 ? "\t" + std::to_string(shift) : std::string()));
  const int count = 1 + dice.below(6);
  for (int i = 0; i < count; ++i) {
    const int index = fresh_tone(dice, c.tones, 128);
    const Sample& s = dice.pick(samples);
    Tone t{s.length, s.rate, -1, -1};
    std::string line = tone_text(index + shift) + "\t" + s.name;
    if (dice.chance(50)) {
      t.rate = dice.pick(rates);
      line += "\t" + std::to_string(t.rate);
      if (dice.chance(50)) {
        t.loop_start = dice.below(static_cast<int>(s.length));
        t.loop_end = t.loop_start + dice.below(static_cast<int>(s.length) - t.loop_start);
        line += "\t" + std::to_string(t.loop_start) + "\t" + std::to_string(t.loop_end);
      }
    }
    c.tones[index] = t;
    lines.push_back(line);
    if (!dice.chance(15)) continue;
    const std::string n = tone_text(fresh_tone(dice, c.tones, 100) + shift);
    const std::vector<std::string> pitfalls = {
        n + "\tnone.wav",                      // error: missing-sample
        n + "\tKick.wav",                      // error: missing-sample (case of the name)
        n + "\tk.adp",                         // error: bad-extension
        n + "\ts16.wav",                       // error: not-8bit-mono-wave
        "200\tkick.wav",                       // error: number-range
        n,                                     // error: invalid-line
        n + "x\ta.pc8",                        // warning: number-text
        n + "\tkick.wav\t8000x",               // warning: number-text
        n + "\tkick.wav\t70000",               // warning: rate-wraps
        n + "\tkick.wav\t0",                   // warning: rate-default
        n + "\tkick.wav\t8000\t50\t10",        // warning: loop-reversed
        n + "\tkick.wav\t8000\t0\t100",        // warning: loop-outside
        n + "\tkick.wav\t8000\t10",            // warning: loop-dropped
        n + "\tkick.wav\t8000\t-1\t20",        // warning: loop-one-point
        n + "\tfake.pc8",                      // warning: raw-is-wave
        tone_text(index + shift) + "\ta.pc8",  // warning: tone-twice
        "*\tkit.pzi",                          // error: output-twice
    };
    lines.push_back(dice.pick(pitfalls));
  }
  const bool crlf = dice.chance(20);
  for (const std::string& line : lines) c.list += line + (crlf ? "\r\n" : "\n");
  return c;
}

// linkppc and felskaro link lists: `*` and the output, then tone lines.
Case ppc_case(Dice& dice, bool flink) {
  struct Source {
    const char* text;  // the fields after the tone number
    int64_t length;
  };
  std::vector<Source> sources = {{"k.adp", 64}, {"j.adp", 96}};
  if (flink) sources.push_back({"DRUMS.PPC\t3", 64});
  Case c;
  c.output = "out.ppc";
  std::vector<std::string> lines;
  const bool named = !dice.chance(5);  // error: no-output
  if (named) lines.push_back("*\tout.ppc");
  const int count = 1 + dice.below(6);
  for (int i = 0; i < count; ++i) {
    const int tone = fresh_tone(dice, c.tones, 256);
    const Source& s = dice.pick(sources);
    c.tones[tone] = Tone{s.length, 0, -1, -1};
    lines.push_back(tone_text(tone) + "\t" + s.text);
    if (!dice.chance(15)) continue;
    const std::string n = tone_text(fresh_tone(dice, c.tones, 256));
    std::vector<std::string> pitfalls = {
        n + "x\tk.adp",               // warning: number-text
        "256\tk.adp",                 // error: number-range
        tone_text(tone) + "\tj.adp",  // warning: tone-twice
        n + "\tnone.adp",             // error: missing-sample
        n + "\tK.adp",                // error: missing-sample (case of the name)
        n + "\todd.adp",              // error: block-size
        n + "\tw32.adp",              // warning: raw-is-wave
    };
    if (flink) {
      pitfalls.insert(pitfalls.end(), {
                                          n + "\tDRUMS.PPC\t3x",   // warning: number-text
                                          n + "\tDRUMS.PPC\t300",  // error: number-range
                                          n + "\tDRUMS.PPC\t5",    // error: element-missing
                                          n + "\tDRUMS.PPC",       // error: element 0 missing
                                          n + "\tDrums.PPC\t3",    // error: missing-sample
                                          n + "\tdrums.ppc\t3",    // warning: lower-case-bank
                                          n + "\tk.adp\t2",        // warning: element-unused
                                          "*x\tk.adp",             // warning: star-field
                                          "\tk.adp",               // warning: skipped-line
                                          "*\tother.ppc",          // warning: output-twice
                                      });
    } else {
      pitfalls.insert(pitfalls.end(), {
                                          n + "\tDRUMS.PPC",            // warning: raw-is-bank
                                          n + "\tk.adp\t16000",         // warning: mid-line-record
                                          "*\tother.ppc",               // error: second-output
                                          n + "\tk.adp\x1a\n1\tj.adp",  // warning: list-ends-early
                                      });
    }
    const std::string line = dice.pick(pitfalls);
    // felskaro link writes the bank the last output line names.
    if (flink && line == "*\tother.ppc") c.output = "other.ppc";
    lines.push_back(line);
  }
  const bool crlf = dice.chance(20);
  for (const std::string& line : lines) c.list += line + (crlf ? "\r\n" : "\n");
  return c;
}

struct Kind {
  const char* check_for;
  const char* program;
  const char* command;
};

// Runs check and the linker on the case; a disagreement fails with the
// seed and the list.
void expect_agreement(const Kind& kind, unsigned seed, const Case& c) {
  TempDir dir;
  write_pool(dir);
  dir.write("list.lxi", c.list);
  const std::string where =
      std::string(kind.check_for) + " seed " + std::to_string(seed) + ", list:\n" + c.list + "\n";
  const RunResult check = testing_support::run_program(
      BANKKIT_PATH, {"check", "--for", kind.check_for, "--json", "list.lxi"}, dir.path());
  ASSERT_TRUE(check.status == 0 || check.status == 1) << where << check.err;
  const auto findings = nlohmann::json::parse(check.out)["lists"][0]["findings"];
  bool check_error = false;
  for (const auto& f : findings) check_error = check_error || f["severity"] == "error";

  const RunResult link =
      testing_support::run_program(kind.program, {kind.command, "list.lxi"}, dir.path());
  const bool written = dir.exists(c.output);
  const bool link_failed = link.status != 0 || !written;
  ASSERT_EQ(check_error, link_failed)
      << where << "check: " << findings.dump(1) << "\nlinker (status " << link.status << "):\n"
      << link.out << link.err;
  if (!findings.empty()) return;

  const RunResult info =
      testing_support::run_program(BANKKIT_PATH, {"info", "--json", c.output}, dir.path());
  ASSERT_EQ(info.status, 0) << where << info.err;
  std::map<int, Tone> held;
  const bool pzi = std::string(kind.check_for) == "link";
  const auto doc = nlohmann::json::parse(info.out);
  for (const auto& t : doc["banks"][0]["tones"]) {
    if (pzi) {
      held[t["tone"].get<int>()] = Tone{t["length"].get<int64_t>(), t["rate"].get<int>(),
                                        t["loop_start"].get<int>(), t["loop_end"].get<int>()};
    } else {
      held[t["element"].get<int>()] = Tone{t["bytes"].get<int64_t>(), 0, -1, -1};
    }
  }
  const auto show = [](const std::map<int, Tone>& tones) {
    std::string text;
    for (const auto& [n, t] : tones) {
      text += std::to_string(n) + ": " + std::to_string(t.length) + " " + std::to_string(t.rate) +
              " " + std::to_string(t.loop_start) + " " + std::to_string(t.loop_end) + "\n";
    }
    return text;
  };
  EXPECT_EQ(show(held), show(c.tones)) << where << "(tone: length rate loop)";
}

TEST(BankkitCheckProperty, AnErrorExactlyWhenTheLinkerFailsAndCleanListsLinkAsTheySay) {
  const std::vector<Kind> kinds = {{"link", ZARNOTEK_PATH, "link"},
                                   {"linkppc", ZARNOTEK_PATH, "linkppc"},
                                   {"flink", FELSKARO_PATH, "link"}};
  for (const Kind& kind : kinds) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
      Dice dice(seed);
      const std::string name = kind.check_for;
      const Case c = name == "link" ? link_case(dice) : ppc_case(dice, name == "flink");
      expect_agreement(kind, seed, c);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
