// bankkit check: a list read as its linker reads it, one finding per
// pitfall (file, physical line, kind), for each of the three list kinds;
// every finding of a list in one run, those the linker never reaches (it
// stops before) marked; the likely causes; the kind told from the content;
// and nothing ever written.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

using testing_support::Bytes;
using testing_support::make_ppc;
using testing_support::make_wave;
using testing_support::RunResult;
using testing_support::TempDir;

// The files the lists name: an 8-bit mono WAVE of 100 samples, a 16-bit
// one, a WAVE of 64 bytes named as raw ADPCM, raw samples, raw ADPCM of 64
// and 33 bytes, and a PPC bank holding element 3 under an upper-case and a
// lower-case name; a bank named in lower case alone, and a WAVE in a
// folder of its own.
void write_fixtures(const TempDir& dir) {
  // kick.wav holds 100 one-byte samples, so kLink's loop 0 to 99 fits inside it, while a loop end
  // of 100 is past its end and gives loop-outside.
  dir.write("kick.wav", make_wave(testing_support::pattern(100, 1)));
  // A 16-bit shape with a two-byte block align. s16.wav uses it to give not-8bit-mono-wave, and
  // w32.adp puts WAVE content under an ADPCM name to give raw-is-wave.
  testing_support::WaveShape wide;
  wide.bits = 16;
  wide.align = 2;
  dir.write("s16.wav", make_wave(testing_support::pattern(64, 2), wide));
  dir.write("w32.adp", make_wave(testing_support::pattern(20, 3), wide));
  // A WAVE file under a raw .pc8 name, for link's raw-is-wave pitfall.
  dir.write("fake.pc8", make_wave(testing_support::pattern(10, 4)));
  dir.write("a.pc8", testing_support::pattern(50, 5));
  dir.write("k.adp", testing_support::pattern(64, 6));
  // 33 bytes is not a whole number of 32-byte blocks, so a list naming odd.adp gets a block-size
  // error. k.adp's 64 bytes make two whole blocks.
  dir.write("odd.adp", testing_support::pattern(33, 7));
  // The same bank bytes are written under three names. DRUMS.PPC is the one that is read as a
  // bank. drums.ppc gives lower-case-bank. lone.ppc has no upper-case twin, so a list naming
  // lone.PPC gets the hint to rename the file. The bank holds element 3 only, so element 5 is
  // missing and 300 is out of range.
  const Bytes bank = make_ppc({{3, {38, 39}}}, testing_support::pattern(64, 8));
  dir.write("DRUMS.PPC", bank);
  dir.write("drums.ppc", bank);
  dir.write("lone.ppc", bank);
  // near.wav lies only in kits/. A list written into kits/ but checked from the fixtures' folder
  // names it by a path that does not resolve, which is the case the beside-the-list hint is for.
  std::filesystem::create_directories(dir.path() / "kits");
  dir.write("kits/near.wav", make_wave(testing_support::pattern(10, 9)));
}

// Runs check on a list written at `where`, from the fixtures' folder; the
// directory must be as it was before.
RunResult check(const TempDir& dir, const std::string& list, std::vector<std::string> options,
                const std::string& where = "list.lxi") {
  // The list is written before the listing is taken, so the list itself counts as "before". Any
  // other file that appears afterwards makes the check fail.
  dir.write(where, list);
  const std::vector<std::string> before = dir.listing();
  // The arguments end up as check, the options, then the list's path.
  options.push_back(where);
  options.insert(options.begin(), "check");
  // Runs from the fixtures' folder, so the file names inside a list resolve against that folder,
  // as they do for the linker.
  RunResult r = testing_support::run_program(BANKKIT_PATH, options, dir.path());
  EXPECT_EQ(dir.listing(), before) << "check wrote something";
  return r;
}

// One pitfall: a list whose last line triggers one known finding. The other findings of the same
// list are counted but not matched.
struct Pitfall {
  const char* kind;   // --for
  std::string list;   // the list: the kind's clean start, then the pitfall
  const char* found;  // the finding's kind
  // 0 stands for a finding with no line. The test reads an absent "line" field as 0, so the two
  // compare equal.
  int line;           // its line; 0: the list as a whole
  const char* severity;
  // Usually 1. Some lists also give a second finding: an output named like a source, a PPC list
  // with no output line, and so on.
  size_t findings = 1;  // all findings of the list
};

const std::string kLink = "*\tkit.pzi\n10\tkick.wav\t8000\t0\t99\n";
const std::string kPpc = "*\tout.ppc\n10\tk.adp\n";

const std::vector<Pitfall> kPitfalls = {
    // zarnotek link
    {"link", kLink + "1\tkick.wav\t1654O\n", "number-text", 3, "warning"},
    {"link", kLink + "1\tkick.wav\t99999\n", "rate-wraps", 3, "warning"},
    {"link", kLink + "x\ta.pc8\n", "number-text", 3, "warning"},
    {"link", kLink + "200\tkick.wav\n", "number-range", 3, "error"},
    {"link", kLink + "\n\r\n10\ta.pc8\n", "tone-twice", 5, "warning"},
    {"link", kLink + "1\tkick.wav\t8000\t10\n", "loop-dropped", 3, "warning"},
    {"link", kLink + "1\tkick.wav\t8000\t50\t10\n", "loop-reversed", 3, "warning"},
    {"link", kLink + "1\tkick.wav\t8000\t0\t100\n", "loop-outside", 3, "warning"},
    {"link", kLink + "1\tkick.wav\t8000\t-1\t20\n", "loop-one-point", 3, "warning"},
    {"link", kLink + "1\tkick.wav\t8000\t1O\t20\n", "number-text", 3, "warning"},
    {"link", kLink + "1\tkick.wav\t8000\t\t\n", "loop-empty", 3, "warning"},
    {"link", kLink + "1\tnone.wav\n", "missing-sample", 3, "error"},
    {"link", kLink + "1\ts16.wav\n", "not-8bit-mono-wave", 3, "error"},
    {"link", kLink + "1\tfake.pc8\n", "raw-is-wave", 3, "warning"},
    {"link", kLink + "1\tk.adp\n", "bad-extension", 3, "error"},
    {"link", kLink + "1\n", "invalid-line", 3, "error"},
    {"link", kLink + "*\ta.pc8\n", "output-not-bank", 3, "warning"},
    {"link", kLink + "*\tkick.wav\n", "output-is-source", 2, "error", 2},
    {"link", kLink + "*\tkit.pzi\n", "output-twice", 3, "error"},
    {"link", "; kit\n1\tkick.wav\n", "no-bank-line", 2, "error"},
    // zarnotek linkppc
    {"linkppc", kPpc + "1x\tk.adp\n", "number-text", 3, "warning"},
    {"linkppc", kPpc + "256\tk.adp\n", "number-range", 3, "error"},
    {"linkppc", kPpc + "10\tk.adp\n", "tone-twice", 3, "warning"},
    {"linkppc", kPpc + "1\tk.adp\t16000\n", "mid-line-record", 3, "warning", 2},
    {"linkppc", kPpc + "1\tnone.adp\n", "missing-sample", 3, "error"},
    {"linkppc", kPpc + "1\todd.adp\n", "block-size", 3, "error"},
    {"linkppc", kPpc + "1\tw32.adp\n", "raw-is-wave", 3, "warning"},
    {"linkppc", kPpc + "1\tDRUMS.PPC\n", "raw-is-bank", 3, "warning"},
    {"linkppc", kPpc + "*\tother.ppc\n", "second-output", 3, "error"},
    {"linkppc", "*\tkick.wav\n10\tk.adp\n", "output-not-bank", 1, "warning"},
    {"linkppc", "10\tk.adp\n", "no-output", 0, "error", 2},
    {"linkppc", kPpc + "1\tk.adp\x1a\n2\tk.adp\n", "list-ends-early", 3, "warning"},
    // felskaro link
    {"flink", kPpc + "1x\tk.adp\n", "number-text", 3, "warning"},
    {"flink", kPpc + "256\tk.adp\n", "number-range", 3, "error"},
    {"flink", kPpc + "1\tDRUMS.PPC\t3x\n", "number-text", 3, "warning"},
    {"flink", kPpc + "1\tDRUMS.PPC\t300\n", "number-range", 3, "error"},
    {"flink", kPpc + "1\tDRUMS.PPC\t5\n", "element-missing", 3, "error"},
    {"flink", kPpc + "1\tdrums.ppc\t3\n", "lower-case-bank", 3, "warning"},
    {"flink", kPpc + "1\tw32.adp\n", "raw-is-wave", 3, "warning"},
    {"flink", kPpc + "1\tk.adp\t2\n", "element-unused", 3, "warning"},
    {"flink", kPpc + "10\tk.adp\n", "tone-twice", 3, "warning"},
    {"flink", kPpc + "1\tnone.adp\n", "missing-sample", 3, "error"},
    {"flink", kPpc + "1\todd.adp\n", "block-size", 3, "error"},
    {"flink", kPpc + "*x\tk.adp\n", "star-field", 3, "warning"},
    {"flink", kPpc + "\tk.adp\n", "skipped-line", 3, "warning"},
    {"flink", kPpc + "*\tother.ppc\n", "output-twice", 3, "warning"},
    // A nameless output line, named by a later one: felskaro link takes the later name.
    {"flink", "*\n*\tout.ppc\n10\tk.adp\n", "output-twice", 2, "warning"},
    {"flink", kPpc + "*\n", "no-output", 3, "error", 2},
    {"flink", "*\tkick.wav\n10\tk.adp\n", "output-not-bank", 1, "warning"},
    {"flink", "10\tk.adp\n", "no-output", 0, "error"},
};

// Every pitfall list exits with status 1, warnings-only lists included. The same folder is reused,
// and check rewrites list.lxi each time.
TEST(BankkitCheck, EveryPitfallIsFoundOnItsLine) {
  TempDir dir;
  write_fixtures(dir);
  for (const Pitfall& p : kPitfalls) {
    SCOPED_TRACE(std::string(p.kind) + " " + p.found + ": " + p.list);
    const RunResult r = check(dir, p.list, {"--for", p.kind, "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["lists"].size(), 1u);
    const auto& list = doc["lists"][0];
    EXPECT_EQ(list["file"], "list.lxi");
    EXPECT_EQ(list["for"], p.kind);
    const auto& findings = list["findings"];
    // Counting every finding makes any unexpected extra finding fail, not only a missing one.
    EXPECT_EQ(findings.size(), p.findings) << findings.dump(1);
    bool seen = false;
    for (const auto& f : findings) {
      // Several findings may share a kind. Each one that matches must have the expected line and
      // severity, and at least one must exist.
      if (f["kind"] != p.found) continue;
      seen = true;
      EXPECT_EQ(f.value("line", 0), p.line);
      EXPECT_EQ(f["severity"], p.severity);
      EXPECT_FALSE(f["message"].get<std::string>().empty());
    }
    EXPECT_TRUE(seen) << findings.dump(1);
  }
}

// Lists with mistakes on several lines: every finding in one run. The
// linker stops at its first error in the order it works in (the whole list
// before the files it names), so a finding on an earlier line may be one
// it never reaches.
struct Mistakes {
  const char* kind;
  std::string list;
  std::string text;  // check's whole report
  int stop_line;
};

const std::vector<Mistakes> kMistakes = {
    {"link", "* kit.pzi\n; drums\n1 kick.wav\t16540\n2\tKICK.WAV\n3\tkick.wav\t1654O\n",
     "list.lxi:1: error: the bank line names no output file (\"*\", TAB, the name): zarnotek "
     "link refuses the list (a space where a TAB belongs?)\n"
     "list.lxi:1: note: zarnotek link stops here; it never reaches the findings marked [after "
     "the linker stops]\n"
     "list.lxi:3: warning: the tone number '1 kick.wav' has text after its digits: read as 1 (a "
     "space where a TAB belongs?) [after the linker stops]\n"
     "list.lxi:3: error: '16540' is not named .wav, .pc8 or .ppi: zarnotek link refuses it (a "
     "space where a TAB belongs?) [after the linker stops]\n"
     "list.lxi:4: error: 'KICK.WAV' does not exist: zarnotek link refuses the list (differs "
     "only in case from 'kick.wav') [after the linker stops]\n"
     "list.lxi:5: warning: the rate '1654O' has text after its digits: read as 1654 (a letter O "
     "among the digits?) [after the linker stops]\n"
     "list.lxi: a list for zarnotek link: 3 errors, 2 warnings, 4 of them after the linker "
     "stops\n",
     1},
    {"linkppc", "*\tout.ppc\n1\tnone.adp\n2\tk.adp\n*\tother.ppc\n3\todd.adp\n",
     "list.lxi:2: error: 'none.adp' does not exist: zarnotek linkppc refuses the list [after the "
     "linker stops]\n"
     "list.lxi:4: error: a second PPC name line: zarnotek linkppc takes one and refuses the "
     "list\n"
     "list.lxi:4: note: zarnotek linkppc stops here; it never reaches the findings marked [after "
     "the linker stops]\n"
     "list.lxi:5: error: 'odd.adp' holds 33 bytes, not a whole number of 32-byte blocks: "
     "zarnotek linkppc refuses it [after the linker stops]\n"
     "list.lxi: a list for zarnotek linkppc: 3 errors, 0 warnings, 2 of them after the linker "
     "stops\n",
     4},
    {"flink", "*\tout.ppc\n1\tDRUMS.PPC\t5\n2x\tk.adp\t2\n300\tk.adp\n",
     "list.lxi:2: error: 'DRUMS.PPC' holds no element 5: felskaro link refuses it [after the "
     "linker stops]\n"
     "list.lxi:3: warning: the tone number '2x' has text after its digits: read as 2\n"
     "list.lxi:3: warning: an element number for the raw ADPCM source 'k.adp': felskaro link "
     "does not use it [after the linker stops]\n"
     "list.lxi:4: error: tone number 300 is outside 0 to 255: felskaro link refuses the list\n"
     "list.lxi:4: note: felskaro link stops here; it never reaches the findings marked [after "
     "the linker stops]\n"
     "list.lxi: a list for felskaro link: 2 errors, 2 warnings, 2 of them after the linker "
     "stops\n",
     4},
};

TEST(BankkitCheck, EveryMistakeInOneRunAndWhereTheLinkerStops) {
  TempDir dir;
  write_fixtures(dir);
  for (const Mistakes& m : kMistakes) {
    SCOPED_TRACE(std::string(m.kind) + ": " + m.list);
    // The same list is checked twice, as text and then as JSON, and the two reports are compared
    // finding by finding.
    const RunResult text = check(dir, m.list, {"--for", m.kind});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, m.text);
    EXPECT_EQ(text.err, "");

    // The JSON says the same: the stop, and per finding its hint and
    // whether the linker reaches it, as the text's lines do.
    const RunResult json = check(dir, m.list, {"--for", m.kind, "--json"});
    EXPECT_EQ(json.status, 1);
    const auto list = nlohmann::json::parse(json.out)["lists"][0];
    EXPECT_EQ(list["stop"]["line"], m.stop_line);
    std::vector<std::string> lines;
    std::istringstream in(text.out);
    for (std::string line; std::getline(in, line);) {
      // Note lines are dropped, leaving one text line per finding plus the summary. lines[i] then
      // pairs with findings[i], which assumes both reports list findings in the same order.
      if (line.find(": note: ") == std::string::npos) lines.push_back(line);
    }
    const auto& findings = list["findings"];
    ASSERT_EQ(findings.size() + 1, lines.size()) << findings.dump(1);  // and the summary
    for (size_t i = 0; i < findings.size(); ++i) {
      const auto& f = findings[i];
      const std::string& line = lines[i];
      // A finding without "after_stop" counts as reached. It must agree with the text line's
      // trailing marker.
      EXPECT_EQ(f.value("after_stop", false), line.ends_with(" [after the linker stops]")) << line;
      EXPECT_NE(line.find(f["message"].get<std::string>()), std::string::npos) << line;
      if (f.contains("hint")) {
        EXPECT_NE(line.find(" (" + f["hint"].get<std::string>() + ")"), std::string::npos) << line;
      }
      if (f.value("line", 0) == m.stop_line && f["severity"] == "error" &&
          !f.value("after_stop", false)) {
        EXPECT_EQ(list["stop"]["kind"], f["kind"]);
      }
    }
  }
}

// Each likely cause, on the finding it explains.
struct Cause {
  const char* kind;
  std::string list;
  const char* found;  // the finding's kind
  int line;
  const char* hint;
  // Defaults to the fixtures' folder. The near.wav case puts the list in kits/ while check still
  // runs from the parent folder.
  const char* where = "list.lxi";  // where the list lies
};

// In "kick.wav 8000" the space keeps the rate inside the file name, so the finding is
// missing-sample, and its hint points at the space.
const std::vector<Cause> kCauses = {
    {"link", kLink + "1 kick.wav\t8000\n", "number-text", 3, "a space where a TAB belongs?"},
    {"link", kLink + "1\tkick.wav 8000\n", "missing-sample", 3, "a space where a TAB belongs?"},
    {"linkppc", "*\tout.ppc\n1 k.adp\n", "invalid-line", 2, "a space where a TAB belongs?"},
    {"flink", "* out.ppc\n1\tk.adp\n", "star-field", 1, "a space where a TAB belongs?"},
    {"link", kLink + "1\tKICK.WAV\n", "missing-sample", 3, "differs only in case from 'kick.wav'"},
    {"flink", kPpc + "1\tlone.PPC\t3\n", "missing-sample", 3,
     "differs only in case from 'lone.ppc': rename that file, as felskaro link takes a bank "
     "only by the extension .PPC"},
    {"flink", kPpc + "1\tdrums.ppc\t3\n", "lower-case-bank", 3,
     "the bank extension in the wrong case: named 'drums.PPC', it is read as a bank"},
    {"link", kLink + "1\tkick.wav\t1654O\n", "number-text", 3, "a letter O among the digits?"},
    {"link", kLink + "1\tkick.wav\t8000\t1\t2l\n", "number-text", 3,
     "a letter l among the digits?"},
    {"link", "*\tkit.pzi\n1\tnear.wav\n", "missing-sample", 2,
     "it lies beside the list, but zarnotek link looks for it from the folder it runs in",
     "kits/list.lxi"},
};

TEST(BankkitCheck, LikelyCausesAreNamed) {
  TempDir dir;
  write_fixtures(dir);
  for (const Cause& c : kCauses) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.found + ": " + c.list);
    const RunResult r = check(dir, c.list, {"--for", c.kind, "--json"}, c.where);
    EXPECT_EQ(r.status, 1) << r.err;
    bool seen = false;
    const auto doc = nlohmann::json::parse(r.out);
    for (const auto& f : doc["lists"][0]["findings"]) {
      // Matching both kind and line keeps a finding of the same kind on another line from standing
      // in.
      if (f["kind"] != c.found || f.value("line", 0) != c.line) continue;
      seen = true;
      // A finding without a hint reads as the empty string, so it fails against the expected text.
      EXPECT_EQ(f.value("hint", ""), c.hint);
    }
    EXPECT_TRUE(seen) << r.out;
  }
}

TEST(BankkitCheck, TextNamesFileLineAndSeverity) {
  TempDir dir;
  write_fixtures(dir);
  const RunResult r = check(dir, kLink + "1\tkick.wav\t99999\n1\tnone.wav\n", {"--for", "link"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "list.lxi:3: warning: rate 99999 does not fit the 16-bit field: stored as 34463 Hz\n"
            "list.lxi:4: warning: tone 1 is given again (first on line 3): this line replaces its "
            "file and loop, and the rate of line 3 stays\n"
            "list.lxi:4: error: 'none.wav' does not exist: zarnotek link refuses the list\n"
            "list.lxi: a list for zarnotek link: 1 error, 2 warnings\n");
  EXPECT_EQ(r.err, "");
}

// CRLF line ends, ';' comment lines and empty lines raise nothing. A clean list exits 0 and prints
// only its summary line.
TEST(BankkitCheck, CleanListsReportNothing) {
  TempDir dir;
  write_fixtures(dir);
  struct Clean {
    const char* kind;
    std::string list;
    const char* program;
  };
  const std::vector<Clean> cleans = {
      {"link", "; drums\r\n*\tkit.pzi\r\n10\tkick.wav\t8000\t0\t99\r\n11\ta.pc8\r\n",
       "zarnotek link"},
      {"linkppc", "*\tout.ppc\n;x\n\n10\tk.adp\n11\tk.adp\n", "zarnotek linkppc"},
      {"flink", "*\tout.ppc\n10\tk.adp\n11\tDRUMS.PPC\t3\n", "felskaro link"},
  };
  for (const Clean& c : cleans) {
    SCOPED_TRACE(c.kind);
    const RunResult r = check(dir, c.list, {"--for", c.kind});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::string("list.lxi: a list for ") + c.program + ": no problems\n");
    EXPECT_EQ(r.err, "");
  }
}

// No --for is given, so check tells the kind from the content. Status 2 is a usage error: nothing
// goes to stdout, and stderr names the candidate kinds and points to --for.
TEST(BankkitCheck, KindFromTheContentOrUsageError) {
  TempDir dir;
  write_fixtures(dir);
  struct Detect {
    std::string list;
    int status;
    const char* kind;  // the kind taken, or what the error says
  };
  const std::vector<Detect> cases = {
      {"*\tkit.pzi\n10\tk.pc8\n", 1, "link"},  // k.pc8 is missing
      {"*\tout\n10\tkick.wav\n", 0, "link"},
      // A rate, a loop: link's lists (which take no .adp file).
      {"*\tout\n10\tk.adp\t8000\n", 1, "link"},
      {"*\tout\n10\tk.adp\t8000\t0\t10\n", 1, "link"},
      {"*\tout.ppc\n10\tDRUMS.PPC\t3\n", 0, "flink"},
      {"*\tout.ppc\n10\tk.adp\n", 2, "could be a list for zarnotek linkppc or felskaro link"},
      {"*\tout\n10\tk.adp\n", 2, "zarnotek link, zarnotek linkppc or felskaro link"},
      {"*\tout.ppc\n10\tkick.wav\n", 2, "line 1 names a PPC bank as the output"},
  };
  for (const Detect& d : cases) {
    SCOPED_TRACE(d.list);
    const RunResult r = check(dir, d.list, {"--json"});
    EXPECT_EQ(r.status, d.status) << r.out << r.err;
    if (d.status == 2) {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(d.kind), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("--for"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(nlohmann::json::parse(r.out)["lists"][0]["for"], d.kind);
    }
  }
  // An unknown --for value is a usage error as well, with empty stdout.
  const RunResult bad = check(dir, kPpc, {"--for", "pzi"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
}

// The unreadable list keeps its place as entry 0 with an "error" field, and the readable one
// follows with no findings. The exit status is 1, and the reason also goes to stderr.
TEST(BankkitCheck, UnreadableListIsAnErrorBesideTheOthers) {
  TempDir dir;
  write_fixtures(dir);
  dir.write("good.lxi", kPpc);
  const RunResult r = testing_support::run_program(
      BANKKIT_PATH, {"check", "--for", "flink", "--json", "missing.lxi", "good.lxi"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bankkit: error: missing.lxi: No such file or directory\n");
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["lists"][0]["error"], "No such file or directory");
  EXPECT_EQ(doc["lists"][1]["findings"].size(), 0u);
}

TEST(BankkitCheck, WorkIsBoundedByTheListNotItsLines) {
  TempDir dir;
  std::string many = "*\tkit.pzi\n";
  while (many.size() < (2u << 20)) many += "1\n";
  const RunResult r = check(dir, many, {"--for", "link", "--json"});
  EXPECT_EQ(r.status, 1);
  const auto findings = nlohmann::json::parse(r.out)["lists"][0]["findings"];
  ASSERT_EQ(findings.size(), 1001u);
  EXPECT_EQ(findings[1000]["kind"], "more-findings");
  EXPECT_EQ(findings[999]["line"], 1001);

  // One byte over the 4 MiB cap, 4194304 + 1 = 4194305 bytes. The list is refused as a whole with
  // status 1, and nothing is printed on stdout.
  dir.write("huge.lxi", std::string((4u << 20) + 1, ';'));
  const RunResult huge = testing_support::run_program(
      BANKKIT_PATH, {"check", "--for", "link", "huge.lxi"}, dir.path());
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.out, "");
  EXPECT_EQ(huge.err,
            "bankkit: error: huge.lxi: 4194305 bytes, more than a list holds (4 MiB at most)\n");
}

}  // namespace
