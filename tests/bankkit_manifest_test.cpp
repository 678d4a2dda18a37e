// The manifest of `bankkit build`: what it refuses and how it says so, what
// it reads, what it writes back, and how a folder's files are numbered.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/manifest.h"
#include "bankkit/banks/toml_shape.h"

namespace {

using bankkit::Dither;
using bankkit::FolderFile;
using bankkit::LoopKind;
using bankkit::Manifest;
using bankkit::ManifestTone;
using bankkit::SourceKind;
using bankkit::TomlShapeFault;
using bankkit::TomlShapeLimits;
using bankkit::TomlShapeStop;

// The message of a failure; "" when there was none.
template <class T>
std::string failure_of(const bankkit::Result<T>& result) {
  return result ? std::string() : result.failure().message();
}

// A tone that takes a file.
std::string file_tone(int number, const std::string& extra = "") {
  return "\n[[tone]]\nnumber = " + std::to_string(number) + "\nfile = \"a.wav\"\n" + extra;
}

// One refused manifest: its text, every problem expected, and the -o output passed to the reader.
struct Refusal {
  // The manifest text as given to the reader; each case's line numbers count from its first line.
  std::string text;
  // The whole joined list must match exactly, so a case that draws a second, unexpected problem
  // fails as well.
  std::string message;      // every problem, one a line
  // Empty means no -o was given; the cases that give a third value test how -o overrides or
  // conflicts with the manifest.
  std::string output = "";  // -o
};

// Every problem the reader finds, one message a line, "" when none; the one
// parse_manifest gives is the first of them.
std::string problems_of(const std::string& text, const std::string& output = "") {
  // The collecting reader keeps going after a problem instead of stopping at the first one.
  // "drums.toml" is the name that prefixes each message.
  const bankkit::ManifestReading read = bankkit::parse_manifest_all(text, "drums.toml", output);
  std::string out;
  // Messages are joined with newlines and no trailing newline, so a single problem compares equal
  // to its bare message.
  for (const bankkit::Failure& f : read.failures) out += (out.empty() ? "" : "\n") + f.message();
  // Every case also checks that the stopping reader agrees with the collecting one: its failure
  // must be the first collected problem, or absent when none were collected.
  EXPECT_EQ(failure_of(bankkit::parse_manifest(text, "drums.toml", output)),
            read.ok() ? std::string() : read.failures.front().message());
  // ok() must mean exactly that no failure was collected; a reading with problems is never ok.
  EXPECT_EQ(read.ok(), read.failures.empty());
  return out;
}

// The key-name hints are one slip away from a known key. For example, 'rat' is 'rate' with a
// letter left out, 'fromat' swaps two letters, and 'Dither' differs only by case. A key that
// belongs to the other kind of table is told where it belongs instead.
TEST(Manifest, RefusesWhatItCannotBuildNamingTheLine) {
  const std::string pzi = "format = \"pzi\"\n";
  const std::string p86 = "format = \"p86\"\n";
  const std::string ppc = "format = \"ppc\"\n";
  const std::vector<Refusal> cases = {
      // Keys that do not exist, or do not apply to the format.
      {pzi + "\"two words\" = 1\n", "drums.toml:2: unknown key \"two words\""},
      {pzi + file_tone(2, "volumes = 1\n"), "drums.toml:6: tone 2: unknown key 'volumes'"},
      // ... with what it was likely meant to be: one slip from a known key
      // (case, a letter changed, added, left out or swapped) or a key of the
      // other kind of table. A required key misspelt is not told missing too.
      {pzi + "rat = 1\n", "drums.toml:2: unknown key 'rat': 'rate'?"},
      {pzi + "Dither = \"none\"\n", "drums.toml:2: unknown key 'Dither': 'dither'?"},
      {pzi + "[[tones]]\n", "drums.toml:2: unknown key 'tones': 'tone'?"},
      {pzi + file_tone(2, "rat = 1\n"), "drums.toml:6: tone 2: unknown key 'rat': 'rate'?"},
      {pzi + file_tone(2, "gian = 1\n"), "drums.toml:6: tone 2: unknown key 'gian': 'gain'?"},
      {pzi + file_tone(2, "max_second = 1\n"),
       "drums.toml:6: tone 2: unknown key 'max_second': 'max_seconds'?"},
      {pzi + "[[tone]]\nnumbr = 1\nfile = \"a.wav\"\n",
       "drums.toml:3: unknown key 'numbr': 'number'?"},
      {pzi + "\n[[tone]]\nnumber = 2\nflie = \"a.wav\"\n",
       "drums.toml:5: tone 2: unknown key 'flie': 'file'?"},
      {pzi + "\n[[tone]]\nnumber = 2\nbank = \"b.pzi\"\nTone = 1\n",
       "drums.toml:6: tone 2: unknown key 'Tone': 'tone'?"},
      {"fromat = \"pzi\"\n", "drums.toml:1: unknown key 'fromat': 'format'?"},
      {"format = \"pps\"\nlevel_gian = 1\n",
       "drums.toml:2: unknown key 'level_gian': 'level_gain'?"},
      {"format = \"pps\"\n" + file_tone(2, "volum = 1\n"),
       "drums.toml:6: tone 2: unknown key 'volum': 'volume'?"},
      {pzi + "file = \"a.wav\"\n",
       "drums.toml:2: unknown key 'file': a key of a [[tone]] table, not of the bank"},
      {"format = \"pps\"\npitch = 1\n",
       "drums.toml:2: unknown key 'pitch': a key of a [[tone]] table, not of the bank"},
      {pzi + file_tone(2, "dither = \"none\"\n"),
       "drums.toml:6: tone 2: unknown key 'dither': a key of the whole bank, which goes above the "
       "first [[tone]]"},
      {ppc + "dither = \"none\"\n", "drums.toml:2: 'dither' does not apply to a PPC bank"},
      {pzi + "search = 12\n", "drums.toml:2: 'search' does not apply to a PZI bank"},
      {p86 + file_tone(2, "rate = 8000\n"),
       "drums.toml:6: tone 2: 'rate' does not apply to a P86 bank"},
      {ppc + file_tone(2, "loop = \"source\"\n"),
       "drums.toml:6: tone 2: 'loop' does not apply to a PPC bank"},
      {pzi + file_tone(2, "tone = 1\n"), "drums.toml:6: tone 2: 'tone' does not apply to a file"},
      {pzi + file_tone(2, "from_rate = 8000\n"),
       "drums.toml:6: tone 2: 'from_rate' does not apply to a file"},
      // The format.
      {"rate = 8000\n",
       "drums.toml: no format: give 'format' (\"pzi\", \"p86\", \"ppc\", \"pvi\" or \"pps\") or an "
       "output named .pzi, .p86, .ppc, .pvi or .pps"},
      {"output = \"drums.bin\"\n",
       "drums.toml: no format: give 'format' (\"pzi\", \"p86\", \"ppc\", \"pvi\" or \"pps\") or an "
       "output named .pzi, .p86, .ppc, .pvi or .pps"},
      {"format = \"wav\"\n",
       "drums.toml:1: 'format' must be \"pzi\", \"p86\", \"ppc\", \"pvi\" or \"pps\", not \"wav\""},
      {"format = 1\n", "drums.toml:1: 'format' must be a string"},
      {pzi + "output = \"d.PPC\"\n",
       "drums.toml:1: 'format' says PZI but the output's name d.PPC says PPC"},
      {pzi + "output = \"d.pzi\"\n",
       "drums.toml:1: 'format' says PZI but the output's name x.p86 says P86", "x.p86"},
      {pzi + "output = \"\"\n", "drums.toml:2: 'output' is empty"},
      {pzi + "output = 5\n", "drums.toml:2: 'output' must be a string", "x.pzi"},
      // Values of the wrong type or outside their range.
      {pzi + "rate = 0\n", "drums.toml:2: 'rate' must be 1 to 65535, not 0"},
      {pzi + "rate = 65536\n", "drums.toml:2: 'rate' must be 1 to 65535, not 65536"},
      {pzi + "rate = 16540.0\n", "drums.toml:2: 'rate' must be an integer"},
      {pzi + "dither = \"tri\"\n",
       "drums.toml:2: 'dither' must be \"triangular\" or \"none\", not \"tri\""},
      {pzi + "gain = 1\nnormalize = -1\n", "drums.toml:3: give 'gain' or 'normalize', not both"},
      {pzi + "trim = 1\n", "drums.toml:2: 'trim' must be 0 (dBFS) or less, not 1.0"},
      {pzi + "trim_start = 1\n", "drums.toml:2: 'trim_start' must be true or false"},
      {pzi + "fade = -0.5\n", "drums.toml:2: 'fade' must be 0 (seconds) or more, not -0.5"},
      {pzi + "max_seconds = 0\n", "drums.toml:2: 'max_seconds' must be above 0 (seconds), not 0.0"},
      {pzi + file_tone(2, "trim = 0.5\n"),
       "drums.toml:6: tone 2: 'trim' must be 0 (dBFS) or less, not 0.5"},
      {pzi + file_tone(2, "trim_start = \"yes\"\n"),
       "drums.toml:6: tone 2: 'trim_start' must be true or false"},
      {pzi + file_tone(2, "fade = nan\n"), "drums.toml:6: tone 2: 'fade' must be a finite number"},
      {pzi + file_tone(2, "max_seconds = -1\n"),
       "drums.toml:6: tone 2: 'max_seconds' must be above 0 (seconds), not -1.0"},
      {ppc + "search = 0\n", "drums.toml:2: 'search' must be 1 to 1024, not 0"},
      {pzi + "tone = 3\n", "drums.toml:2: 'tone' must be [[tone]] tables"},
      {pzi + "[tone]\nnumber = 1\n", "drums.toml:2: 'tone' must be [[tone]] tables"},
      {pzi + file_tone(2, "gain = \"loud\"\n"), "drums.toml:6: tone 2: 'gain' must be a number"},
      {pzi + file_tone(2, "gain = inf\n"), "drums.toml:6: tone 2: 'gain' must be a finite number"},
      {pzi + file_tone(2, "normalize = 1\n"),
       "drums.toml:6: tone 2: 'normalize' must be 0 (dBFS) or less, not 1.0"},
      {pzi + "\n[[tone]]\nnumber = 2\nfile = 7\n", "drums.toml:5: tone 2: 'file' must be a string"},
      {pzi + "\n[[tone]]\nnumber = 2\nfile = \"\"\n", "drums.toml:5: tone 2: 'file' is empty"},
      {pzi + "\n[[tone]]\nnumber = 2\nbank = \"b.pzi\"\ntone = -1\n",
       "drums.toml:6: tone 2: 'tone' must be 0 to 2147483647, not -1"},
      {pzi + "\n[[tone]]\nnumber = 2\nbank = \"b.p86\"\ntone = 1\nfrom_rate = 0\n",
       "drums.toml:7: tone 2: 'from_rate' must be 1 to 65535, not 0"},
      // Tone numbers.
      {pzi + "\n[[tone]]\nfile = \"a.wav\"\n", "drums.toml:3: a tone without 'number'"},
      {pzi + "\n[[tone]]\nnumber = \"1\"\nfile = \"a.wav\"\n",
       "drums.toml:4: 'number' must be an integer"},
      {pzi + file_tone(128), "drums.toml:4: tone 128: a PZI bank holds tones 0 to 127"},
      {p86 + file_tone(256), "drums.toml:4: tone 256: a P86 bank holds tones 0 to 255"},
      {ppc + file_tone(-1), "drums.toml:4: tone -1: a PPC bank holds tones 0 to 255"},
      {pzi + file_tone(2) + file_tone(2), "drums.toml:8: tone 2: given twice (first on line 4)"},
      // Sources.
      {pzi + file_tone(2, "bank = \"b.pzi\"\ntone = 1\n"),
       "drums.toml:3: tone 2: give 'file' or 'bank', not both"},
      {pzi + "\n[[tone]]\nnumber = 2\n", "drums.toml:3: tone 2: give 'file' or 'bank'"},
      {pzi + "\n[[tone]]\nnumber = 2\nbank = \"b.pzi\"\n",
       "drums.toml:5: tone 2: 'bank' needs 'tone', the number of the tone it gives"},
      {pzi + file_tone(2, "gain = -3\nnormalize = -1\n"),
       "drums.toml:3: tone 2: give 'gain' or 'normalize', not both"},
      // Loops.
      {pzi + file_tone(2, "loop = 5\n"),
       "drums.toml:6: tone 2: 'loop' must be \"source\" or { start = N, end = N }"},
      {pzi + file_tone(2, "loop = \"src\"\n"),
       "drums.toml:6: tone 2: 'loop' must be \"source\" or { start = N, end = N }, not \"src\""},
      {pzi + file_tone(2, "loop = { start = 1 }\n"),
       "drums.toml:6: tone 2: 'loop' needs both 'start' and 'end'"},
      {pzi + file_tone(2, "loop = { start = 1, stop = 2 }\n"),
       "drums.toml:6: tone 2: unknown key 'stop' in 'loop'"},
      {pzi + file_tone(2, "loop = { start = -1, end = 2 }\n"),
       "drums.toml:6: tone 2: the loop's start must be 0 or more, not -1"},
      {pzi + file_tone(2, "loop = { start = 0, end = 2.5 }\n"),
       "drums.toml:6: tone 2: the loop's end must be an integer"},
      {pzi + file_tone(2, "loop = { start = 9, end = 8 }\n"),
       "drums.toml:6: tone 2: the loop starts at 9, after its end at 8"},
  };
  // Each case is parsed on its own, so problems cannot carry over between cases.
  for (const Refusal& c : cases) {
    // The trace prints the manifest text when a comparison fails, which is the only way to tell
    // which of the many cases broke.
    SCOPED_TRACE(c.text);
    // problems_of also checks parse_manifest against the first collected problem, so both readers
    // are tested on every case.
    EXPECT_EQ(problems_of(c.text, c.output), c.message);
  }
}

// One manifest with many mistakes: each is named, by line, at its key's
// line, and a tone with a mistake still has its other keys checked.
TEST(Manifest, NamesEveryMistakeAtOnce) {
  const std::vector<Refusal> cases = {
      {R"(format = "pzi"
rate = 0
dither = "tri"
trim = 3

[[tone]]
number = 200
file = ""
gian = 1

[[tone]]
number = 2
bank = "b.pzi"
tone = -1
loop = { start = 5, end = 1 }

[[tone]]
number = 3
file = "ok.wav"

[[tone]]
number = 3
file = "gone.ppi"
fade = -1
)",
       "drums.toml:2: 'rate' must be 1 to 65535, not 0\n"
       "drums.toml:3: 'dither' must be \"triangular\" or \"none\", not \"tri\"\n"
       "drums.toml:4: 'trim' must be 0 (dBFS) or less, not 3.0\n"
       "drums.toml:7: tone 200: a PZI bank holds tones 0 to 127\n"
       "drums.toml:8: tone 200: 'file' is empty\n"
       "drums.toml:9: tone 200: unknown key 'gian': 'gain'?\n"
       "drums.toml:14: tone 2: 'tone' must be 0 to 2147483647, not -1\n"
       "drums.toml:15: tone 2: the loop starts at 5, after its end at 1\n"
       "drums.toml:22: tone 3: given twice (first on line 18)\n"
       "drums.toml:24: tone 3: 'fade' must be 0 (seconds) or more, not -1.0"},
      // No format decided: what does not depend on one is still checked,
      // and what does is left alone.
      {"rate = 0\nsearch = 0\nmagic = 1\n[[tone]]\nnumber = 9999\nfile = 7\nloop = 1\n",
       "drums.toml: no format: give 'format' (\"pzi\", \"p86\", \"ppc\", \"pvi\" or \"pps\") or an "
       "output named .pzi, .p86, .ppc, .pvi or .pps\n"
       "drums.toml:1: 'rate' must be 1 to 65535, not 0\n"
       "drums.toml:2: 'search' must be 1 to 1024, not 0\n"
       "drums.toml:5: tone 9999: no bank holds such a tone\n"
       "drums.toml:6: tone 9999: 'file' must be a string\n"
       "drums.toml:7: tone 9999: 'loop' must be \"source\" or { start = N, end = N }"},
      // A wrong format is told, and the output's decides what is checked.
      {"format = \"wav\"\noutput = \"a.ppc\"\ndither = \"none\"\n",
       "drums.toml:1: 'format' must be \"pzi\", \"p86\", \"ppc\", \"pvi\" or \"pps\", not \"wav\"\n"
       "drums.toml:3: 'dither' does not apply to a PPC bank"},
      // A tone with neither its number nor its source is named by line.
      {"format = \"pzi\"\n[[tone]]\nrate = 8000\n[[tone]]\nnumber = 1\nfile = \"a.wav\"\n",
       "drums.toml:2: a tone without 'number'\ndrums.toml:2: give 'file' or 'bank'"},
  };
  // Same comparison as the first test: the full list of problems, with parse_manifest
  // cross-checked against its first entry.
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(problems_of(c.text, c.output), c.message);
  }

  // The tones without a problem are read; the others are left out.
  const bankkit::ManifestReading read = bankkit::parse_manifest_all(cases[0].text, "d.toml", "");
  ASSERT_EQ(read.manifest.tones.size(), 1u);
  EXPECT_EQ(read.manifest.tones[0].path, "ok.wav");
  // Ten problems is far under the cap, so no mark of more is set.
  EXPECT_FALSE(read.more);
}

// At most 100 problems are listed: the first by line, and a mark that there
// were more.
TEST(Manifest, ListsTheFirstHundredProblems) {
  for (const int count : {100, 101, 300}) {
    SCOPED_TRACE(count);
    std::string text = "format = \"pzi\"\n";
    for (int i = 0; i < count; ++i) text += "x" + std::to_string(i) + "x = 1\n";
    const bankkit::ManifestReading read = bankkit::parse_manifest_all(text, "d.toml", "");
    // Even at 300 problems the list stops at the cap. The last expected message being x99x shows
    // the cap keeps the first 100 by line.
    ASSERT_EQ(read.failures.size(), bankkit::kMaxManifestProblems);
    // The more mark is set only when problems beyond the cap were found; exactly 100 leaves it
    // false.
    EXPECT_EQ(read.more, count > 100);
    EXPECT_EQ(read.failures.front().message(), "d.toml:2: unknown key 'x0x'");
    EXPECT_EQ(read.failures.back().message(), "d.toml:101: unknown key 'x99x'");
  }
  // Text that is not TOML is one problem: the parser stops there.
  const bankkit::ManifestReading bad =
      bankkit::parse_manifest_all("format = \"pzi\"\nrate = \nrat = 1\n", "d.toml", "");
  // A syntax error ends the reading, so it is the only problem even in the collecting reader.
  ASSERT_EQ(bad.failures.size(), 1u);
  EXPECT_EQ(bad.failures[0].message().rfind("d.toml:2:8: ", 0), 0u) << bad.failures[0].message();
}

// Syntax errors carry line and column from the TOML parser, prefixed with the manifest name
// exactly as passed, folders included.
TEST(Manifest, SyntaxErrorsGiveTheLineAndColumn) {
  std::string error =
      failure_of(bankkit::parse_manifest("format = \"pzi\"\nrate = \n", "kit/drums.toml", ""));
  EXPECT_EQ(error.rfind("kit/drums.toml:2:8: ", 0), 0u) << error;
  // Repeating a key is a TOML error, caught by the parser rather than by the manifest checks. Only
  // its line is pinned here.
  error =
      failure_of(bankkit::parse_manifest("format = \"pzi\"\nformat = \"ppc\"\n", "drums.toml", ""));
  EXPECT_EQ(error.rfind("drums.toml:2:", 0), 0u) << error;
}

const char* const kFullManifest = R"(format = "pzi"        # or by the output's extension
output = "drums.pzi"
rate = 16540
dither = "none"
normalize = -1
trim = -60
max_seconds = 2

[[tone]]
number = 5
bank = "old.ppc"
tone = 3
from_rate = 16000

[[tone]]
number = 2
file = "pad.wav"
rate = 11025
loop = { start = 1200, end = 8000 }
gain = -3
trim = -50.5
trim_start = true
fade = 0

[[tone]]
number = 0
file = "/abs/kick.flac"
loop = "source"
normalize = -0.5
trim_start = false
)";

TEST(Manifest, ReadsEverySetting) {
  // An empty -o leaves the output to the manifest's own key.
  const bankkit::Result<Manifest> read =
      bankkit::parse_manifest(kFullManifest, "kits/drums.toml", "");
  ASSERT_TRUE(read) << read.failure().message();
  const Manifest& m = *read;
  // The name is the path as passed, and folder is its directory. Relative paths in the manifest
  // are joined to that folder.
  EXPECT_EQ(m.name, "kits/drums.toml");
  EXPECT_EQ(m.folder, "kits");
  EXPECT_EQ(m.format, &bankkit::pzi_bank_format());
  // output is joined to the folder for use, while output_text keeps the text as written so it can
  // be written back.
  EXPECT_EQ(m.output, "kits/drums.pzi");
  EXPECT_EQ(m.output_text, "drums.pzi");
  // The output key's line is held apart from key_lines, which lists only the other bank keys
  // given.
  EXPECT_EQ(m.output_line, 2);
  EXPECT_EQ(m.rate, 16540u);
  EXPECT_EQ(m.dither, Dither::None);
  // Keys not given stay unset rather than taking a value, so with_bank_settings and the writer can
  // tell "left out" from "given".
  EXPECT_FALSE(m.search);
  EXPECT_EQ(m.normalize_dbfs, -1.0);
  EXPECT_FALSE(m.gain_db);
  EXPECT_EQ(m.trim_dbfs, -60.0);
  EXPECT_FALSE(m.trim_start);
  EXPECT_FALSE(m.fade_seconds);
  EXPECT_EQ(m.max_seconds, 2.0);
  EXPECT_EQ(m.key_lines, (bankkit::KeyLines{{"format", 1},
                                            {"rate", 3},
                                            {"dither", 4},
                                            {"normalize", 5},
                                            {"trim", 6},
                                            {"max_seconds", 7}}));
  ASSERT_EQ(m.tones.size(), 3u);  // in ascending number

  const ManifestTone& kick = m.tones[0];
  EXPECT_EQ(kick.number, 0);
  EXPECT_EQ(kick.line, 25);
  EXPECT_EQ(kick.source, SourceKind::File);
  // An absolute path is not joined to the manifest's folder.
  EXPECT_EQ(kick.path, "/abs/kick.flac");
  EXPECT_EQ(kick.loop.kind, LoopKind::Source);
  EXPECT_EQ(kick.normalize_dbfs, -0.5);
  EXPECT_FALSE(kick.gain_db);
  EXPECT_FALSE(kick.rate);
  EXPECT_EQ(kick.trim_start, false);
  EXPECT_FALSE(kick.trim_dbfs);

  const ManifestTone& pad = m.tones[1];
  EXPECT_EQ(pad.number, 2);
  // Relative, so joined to "kits"; path_text keeps "pad.wav" as written.
  EXPECT_EQ(pad.path, "kits/pad.wav");
  EXPECT_EQ(pad.path_text, "pad.wav");
  EXPECT_EQ(pad.rate, 11025u);
  EXPECT_EQ(pad.loop, (bankkit::ManifestLoop{LoopKind::Range, 1200, 8000}));
  EXPECT_EQ(pad.gain_db, -3.0);  // an integer where a number with a fraction may be
  EXPECT_EQ(pad.trim_dbfs, -50.5);
  EXPECT_EQ(pad.trim_start, true);
  EXPECT_EQ(pad.fade_seconds, 0.0);
  EXPECT_FALSE(pad.max_seconds);
  // Each key a tone gives is mapped to its own line, number included. These lines are what
  // key_line uses to point at a tone's own key.
  EXPECT_EQ(pad.key_lines, (bankkit::KeyLines{{"number", 16},
                                              {"file", 17},
                                              {"rate", 18},
                                              {"loop", 19},
                                              {"gain", 20},
                                              {"trim", 21},
                                              {"trim_start", 22},
                                              {"fade", 23}}));

  const ManifestTone& old = m.tones[2];
  EXPECT_EQ(old.source, SourceKind::BankTone);
  // The bank file is joined to the folder just like a file source; bank_tone holds the tone key's
  // value.
  EXPECT_EQ(old.path, "kits/old.ppc");
  EXPECT_EQ(old.bank_tone, 3);
  EXPECT_EQ(old.from_rate, 16000u);
  EXPECT_EQ(old.loop.kind, LoopKind::None);

  // A tone's own rate and from_rate follow the banks: a PZI bank keeps its
  // tones' rates, a PPC bank does not. The fault is the key's.
  EXPECT_EQ(failure_of(bankkit::check_bank_tone(m, old, bankkit::pzi_bank_format())),
            "kits/drums.toml:13: tone 5: 'from_rate' does not apply to a tone of a PZI bank, which "
            "keeps its own rate");
  // A PPC source accepts the same tone, so check_bank_tone gives no failure.
  EXPECT_EQ(failure_of(bankkit::check_bank_tone(m, old, bankkit::ppc_bank_format())), "");
  // tone_message prefixes any text with the manifest name, the tone's header line (15) and its
  // number.
  EXPECT_EQ(bankkit::tone_message(m, pad, "no such file"),
            "kits/drums.toml:15: tone 2: no such file");
}

// A later check names the key in effect: the tone's own, else the bank's,
// else the tone's table; nothing but the manifest for what was made.
TEST(Manifest, NamesTheLineOfTheKeyAtFault) {
  // value() is used because this manifest is known to read; ReadsEverySetting asserts that it
  // does.
  const Manifest m = bankkit::parse_manifest(kFullManifest, "kits/drums.toml", "").value();
  const ManifestTone& kick = m.tones[0];
  const ManifestTone& pad = m.tones[1];
  const ManifestTone& old = m.tones[2];
  EXPECT_EQ(
      bankkit::key_failure(m, pad, bankkit::source_key(pad), "gone.wav does not exist").message(),
      "kits/drums.toml:17: tone 2: gone.wav does not exist");
  EXPECT_EQ(bankkit::source_key(old), "bank");
  struct Case {
    const ManifestTone* tone;
    std::string key;
    int line;
  };
  const std::vector<Case> cases = {
      {&old, "bank", 11},       {&pad, "loop", 19},   {&pad, "trim", 21},   {&kick, "trim", 6},
      {&pad, "max_seconds", 7}, {&kick, "dither", 4}, {&pad, "search", 15}, {&old, "loop", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(bankkit::key_line(m, *c.tone, c.key), c.line);
    // what holds only the "name:line" prefix, which lets the line be checked apart from the
    // message.
    EXPECT_EQ(bankkit::key_failure(m, *c.tone, c.key, "x").what,
              "kits/drums.toml:" + std::to_string(c.line));
  }
  // A manifest built in code has no lines. Its failures carry the name and tone number but no line
  // number.
  Manifest made;
  made.name = "kit";
  ManifestTone tone;
  tone.number = 7;
  EXPECT_EQ(bankkit::key_failure(made, tone, "file", "gone").message(), "kit: tone 7: gone");
}

// The bank's gain or normalize (together), trim, trim_start, fade and
// max_seconds are every tone's that gives none of its own.
TEST(Manifest, BankSettingsFillWhatATonesLeavesOut) {
  // Filling is applied to a copy; m's tones keep only what the file gave.
  const Manifest m = bankkit::parse_manifest(kFullManifest, "kits/drums.toml", "").value();
  const ManifestTone kick = bankkit::with_bank_settings(m, m.tones[0]);
  const ManifestTone pad = bankkit::with_bank_settings(m, m.tones[1]);
  const ManifestTone old = bankkit::with_bank_settings(m, m.tones[2]);
  // old gives none of these settings, so it takes every bank value: normalize -1, trim -60 and
  // max_seconds 2. trim_start and fade stay unset because the bank gives neither.
  EXPECT_EQ(old.normalize_dbfs, -1.0);
  EXPECT_FALSE(old.gain_db);
  EXPECT_EQ(old.trim_dbfs, -60.0);
  EXPECT_EQ(old.max_seconds, 2.0);
  EXPECT_FALSE(old.trim_start);
  EXPECT_FALSE(old.fade_seconds);
  // gain and normalize fill as a pair. Since pad gives gain, the bank's normalize is not added,
  // and pad never holds both.
  EXPECT_EQ(pad.gain_db, -3.0);  // its gain replaces the bank's normalize
  EXPECT_FALSE(pad.normalize_dbfs);
  EXPECT_EQ(pad.trim_dbfs, -50.5);
  EXPECT_EQ(pad.fade_seconds, 0.0);
  EXPECT_EQ(pad.max_seconds, 2.0);
  // kick's own normalize of -0.5 and its trim_start of false are kept; only trim comes from the
  // bank.
  EXPECT_EQ(kick.normalize_dbfs, -0.5);
  EXPECT_EQ(kick.trim_start, false);
  EXPECT_EQ(kick.trim_dbfs, -60.0);
  // Filling leaves key_lines alone, so a later key_line still sees which keys the tone gave itself
  // and falls back to the bank's lines for the rest.
  EXPECT_EQ(kick.key_lines, m.tones[0].key_lines);
}

// The format comes from the format key, else from the output's extension in any case (.P86, PZI).
// The output comes from -o, else from the output key.
TEST(Manifest, TakesTheFormatAndOutputFromEitherPlace) {
  struct Case {
    std::string text;
    std::string output;  // -o
    const bankkit::BankFormat* format;
    std::string path;
    uint32_t made_rate;
  };
  // -o is used as given, without being joined to the manifest's folder: b.PZI, not k/b.PZI. The
  // output key is joined: k/bank.P86. The format key decides when the output's extension names no
  // format (bank.bin). With no output at all, the path stays empty.
  const std::vector<Case> cases = {
      {"output = \"bank.P86\"\n", "", &bankkit::p86_bank_format(), "k/bank.P86", 16540},
      {"", "out/x.ppc", &bankkit::ppc_bank_format(), "out/x.ppc", 16000},
      {"format = \"PZI\"\noutput = \"a.pzi\"\nrate = 8000\n", "b.PZI", &bankkit::pzi_bank_format(),
       "b.PZI", 8000},
      {"format = \"ppc\"\noutput = \"bank.bin\"\n", "", &bankkit::ppc_bank_format(), "k/bank.bin",
       16000},
      {"format = \"p86\"\n", "", &bankkit::p86_bank_format(), "", 16540},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " -o " + c.output);
    const bankkit::Result<Manifest> read = bankkit::parse_manifest(c.text, "k/m.toml", c.output);
    ASSERT_TRUE(read) << read.failure().message();
    const Manifest& m = *read;
    EXPECT_EQ(m.format, c.format);
    EXPECT_EQ(m.output, c.path);
    // made_rate of a tone that gives no rate: the bank's rate when given (8000), else the format's
    // own default (16540 for P86 and PZI, 16000 for PPC).
    EXPECT_EQ(m.made_rate(bankkit::ManifestTone{}), c.made_rate);
    EXPECT_EQ(m.dither, Dither::None);  // 8-bit samples are not dithered unless asked
    EXPECT_TRUE(m.tones.empty());
  }
}

// Clears every line number so that two manifests read from differently laid-out text can be
// compared on their settings alone.
Manifest without_lines(Manifest m) {
  m.output_line = 0;
  m.key_lines.clear();
  for (ManifestTone& t : m.tones) {
    t.line = 0;
    t.key_lines.clear();
  }
  return m;
}

// On failure the test is marked failed, and an empty manifest is returned so the remaining checks
// still run and report.
Manifest parsed(const std::string& text, const std::string& path) {
  bankkit::Result<Manifest> read = bankkit::parse_manifest(text, path, "");
  EXPECT_TRUE(read) << failure_of(read) << "\n" << text;
  return read ? std::move(*read) : Manifest{};
}

// Same pattern as parsed: the failure is recorded and an empty string is returned.
std::string written(const Manifest& m, const std::string& path) {
  bankkit::Result<std::string> text = bankkit::manifest_text(m, path);
  EXPECT_TRUE(text) << failure_of(text);
  return text ? std::move(*text) : std::string();
}

TEST(Manifest, WritesBackWhatReadsTheSame) {
  const Manifest m = parsed(kFullManifest, "kits/drums.toml");
  // Beside itself: the same settings, the paths as they were written.
  const std::string text = written(m, "kits/again.toml");
  // Read with the new file's path, so relative paths join to the same folder "kits".
  Manifest again = parsed(text, "kits/again.toml");
  // The name differs only because the file does; it is copied so that equality compares the rest.
  again.name = m.name;
  EXPECT_EQ(without_lines(again), without_lines(m)) << text;

  // Elsewhere: every path still reaches the same file.
  const Manifest moved = parsed(written(m, "other/place/m.toml"), "other/place/m.toml");
  // lexically_normal removes "." and ".." parts without touching the disk. A written
  // ../../kits/drums.pzi joined to other/place normalizes to kits/drums.pzi.
  const auto normal = [](const std::string& p) {
    return std::filesystem::path(p).lexically_normal().string();
  };
  EXPECT_EQ(normal(moved.output), "kits/drums.pzi");
  ASSERT_EQ(moved.tones.size(), m.tones.size());
  for (size_t i = 0; i < m.tones.size(); ++i) {
    EXPECT_EQ(normal(moved.tones[i].path), normal(m.tones[i].path));
    EXPECT_EQ(moved.tones[i].loop, m.tones[i].loop);
    EXPECT_EQ(moved.tones[i].gain_db, m.tones[i].gain_db);
  }

  // A PPC manifest keeps its search; names TOML must escape survive.
  const std::string ppc =
      "format = \"ppc\"\nsearch = 64\nrate = 22050\n\n[[tone]]\nnumber = 7\n"
      "file = \"we\\\"ird\\\\name\\t\\u00e9.wav\"\ngain = 0.1\n";
  const Manifest p = parsed(ppc, "m.toml");
  EXPECT_EQ(p.tones[0].path, "we\"ird\\name\t\xc3\xa9.wav");
  Manifest p_again = parsed(written(p, "m.toml"), "m.toml");
  EXPECT_EQ(without_lines(p_again), without_lines(p));
}

// A manifest built in code, with paths relative to the working folder and no line numbers.
TEST(Manifest, WritesAMadeManifestRelativeToItsFolder) {
  Manifest m;
  m.format = &bankkit::pzi_bank_format();
  m.output = "unpacked/drums.pzi";
  ManifestTone a;
  a.number = 0;
  a.path = "unpacked/00.pcm";
  a.rate = 16540;
  a.loop = {LoopKind::Range, 0, 767};
  ManifestTone b;
  b.number = 9;
  b.source = SourceKind::BankTone;
  b.path = "old.p86";
  b.bank_tone = 4;
  b.from_rate = 8000;
  b.gain_db = -6.0;
  b.trim_start = true;
  b.max_seconds = 1.5;
  m.tones = {a, b};
  m.trim_dbfs = -60;
  m.fade_seconds = 0.05;
  // Paths are rewritten relative to the manifest's folder "unpacked": unpacked/00.pcm becomes
  // 00.pcm, and old.p86 becomes ../old.p86. Unset settings are left out, but dither is written
  // even at its default. Decimal settings carry a fraction, as in -60.0. Bank keys come first,
  // then each tone in the order number, source, tone, from_rate, rate, loop, then the sound
  // settings.
  EXPECT_EQ(written(m, "unpacked/drums.toml"),
            "# A bank for `bankkit build`; paths are relative to this file's folder.\n"
            "format = \"pzi\"\n"
            "output = \"drums.pzi\"\n"
            "dither = \"none\"\n"
            "trim = -60.0\n"
            "fade = 0.05\n"
            "\n[[tone]]\nnumber = 0\nfile = \"00.pcm\"\nrate = 16540\n"
            "loop = { start = 0, end = 767 }\n"
            "\n[[tone]]\nnumber = 9\nbank = \"../old.p86\"\ntone = 4\nfrom_rate = 8000\n"
            "gain = -6.0\ntrim_start = true\nmax_seconds = 1.5\n");
  // Setting dither changes only its written value, as the next line checks.
  m.dither = Dither::Triangular;
  EXPECT_NE(written(m, "unpacked/drums.toml").find("\ndither = \"triangular\"\n"),
            std::string::npos);

  // Absolute paths: relative within the manifest's folder, else absolute.
  m.output = "/tmp/u/drums.pzi";
  m.tones[0].path = "/tmp/u/sub/00.pcm";
  m.tones[1].path = "/elsewhere/old.p86";
  const std::string absolute = written(m, "/tmp/u/drums.toml");
  EXPECT_NE(absolute.find("output = \"drums.pzi\"\n"), std::string::npos) << absolute;
  EXPECT_NE(absolute.find("file = \"sub/00.pcm\"\n"), std::string::npos) << absolute;
  EXPECT_NE(absolute.find("bank = \"/elsewhere/old.p86\"\n"), std::string::npos) << absolute;

  // A name that is not UTF-8 cannot be held.
  m.tones[1].path = "old\xff.p86";
  // The failure names the path the manifest would be written to and the tone's number; a built
  // tone has no line.
  EXPECT_EQ(failure_of(bankkit::manifest_text(m, "unpacked/drums.toml")),
            "unpacked/drums.toml: tone 9: the path of its bank is not UTF-8, which a manifest "
            "cannot hold");
}

// ---- The shape of a manifest, before it is parsed ----

// Where the scan stops, or that it passes (line 0).
struct ShapeCase {
  // Text scanned for shape before any TOML parsing.
  std::string text;
  // The first value limits levels of nesting and the second limits items, as the TooDeep and
  // TooMany cases show.
  TomlShapeLimits limits;
  // 0 means the scan must pass; line and column are then not checked.
  int64_t line = 0;
  int64_t column = 0;
  // TooDeep is the default, so only the item cases name their fault.
  TomlShapeFault fault = TomlShapeFault::TooDeep;
};

TEST(TomlShape, CountsLevelsAndItemsOutsideStringsAndComments) {
  // Each tricky first part, then a line of three levels that a scan with
  // two stops at: what the first part holds must neither count nor hide it.
  const std::string deep = "y.z.w = 1\n";
  const TomlShapeLimits two{2, 100};
  // Levels count key parts, header parts, arrays and inline tables, with a header's parts lying
  // under the keys below it. In "x = [[[0]], {}]" with three levels, x is 1 and the brackets at
  // columns 5 and 6 are 2 and 3, so the bracket at column 7 stops. Items count key parts, header
  // parts and values. In "x = [1, 2, \"3\"]", x, the array, 1 and 2 make four, so the string at
  // column 12 is the fifth.
  const std::vector<ShapeCase> cases = {
      // Brackets and dots inside strings and comments are text.
      {"x = \"[[[ \\\" a.b.c [[[\" # {{{ a.b.c\n" + deep, two, 2, 5},
      {"x = 'C:\\[[[\\'\n" + deep, two, 2, 5},  // no escapes in a literal string
      {"x = \"a\\\\\" # \"[[[[\n" + deep, two, 2, 5},
      {"x = \"\" # \"[[[\n" + deep, two, 2, 5},
      {"x = '' # '''\n" + deep, two, 2, 5},  // a comment opens no string
      {"x = \"\"\"\n[[[a.b.c\n\\\"\"\"[[[ \\\"\\\"\\\" \"\"]]]\"\"\"\n" + deep, two, 4, 5},
      {"x = '''\n[[[\n''a.b'''\n" + deep, two, 4, 5},
      {"x = \"\"\"a \\\n  b [[[\"\"\"\n" + deep, two, 3, 5},
      {"x = \"\"\"a\"\"\"\"\n" + deep, two, 2, 5},  // closed by the last three of four
      {"x = '''a'''''\n" + deep, two, 2, 5},
      {"x = [ # [[[\n  1, # a.b.c\n]\n" + deep, two, 4, 5},
      {"x = \"[[[\"\r\ny.z.w = 1\r\n", two, 2, 5},
      {"\xEF\xBB\xBF"
       "a.b.c = 1\n",
       two, 1, 5},  // the byte order mark takes no column
      {"x = 1979-05-27 07:32:00Z\n" + deep, two, 2, 5},
      // Every part of a dotted key is a level, a quoted part with dots one.
      {"'a.b.c.d' = 1\n", {1, 100}},
      {"\"a.b\".c = 1\n", {1, 100}, 1, 7},
      {"a . b . c = 1\n", two, 1, 9},
      // Keys lie below their table's header.
      {"[a.b]\nc.d = 1\n", {4, 100}},
      {"[a.b]\nc.d = 1\n", {3, 100}, 2, 3},
      {"[[a.b.c]]\n", two, 1, 7},
      // Arrays and inline tables, and the keys inside inline tables.
      {"[[tone]]\nnumber = 1\nloop = { start = 1, end = 2 }\n", {4, 100}},
      {"[[tone]]\nnumber = 1\nloop = { start = 1, end = 2 }\n", {3, 100}, 3, 10},
      {"x = [{a = {b = [0]}}]\n", {6, 100}, 1, 16},
      {"x = [[[0]], {}]\n", {3, 100}, 1, 7},
      {"\"\xc3\xa9\" = [[1]]\n", two, 1, 8},  // columns count characters
      // Items: key parts, header parts and values.
      {"x = [1, 2, \"3\"]\n", {8, 5}},
      {"x = [1, 2, \"3\"]\n", {8, 4}, 1, 12, TomlShapeFault::TooMany},
      {"[[tone]]\n[[tone]]\n[[tone]]\n", {8, 2}, 3, 3, TomlShapeFault::TooMany},
      {"a.b = { c = 1 }\n", {8, 4}, 1, 13, TomlShapeFault::TooMany},
  };
  // One scan per case with a fresh stop, so no stop from an earlier case can leak into a later
  // one.
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.text);
    TomlShapeStop stop;
    const bool passed = bankkit::scan_toml_shape(c.text, c.limits, &stop);
    // A passing case leaves stop unchecked; only a failing case must report its fault, line and
    // column.
    EXPECT_EQ(passed, c.line == 0);
    if (!passed && c.line != 0) {
      EXPECT_EQ(stop.fault, c.fault);
      EXPECT_EQ(stop.line, c.line);
      EXPECT_EQ(stop.column, c.column);
    }
  }
}

// A manifest past a limit is refused before the parser sees it: a dotted
// key or header of 50,000 parts would take the parser's stack.
TEST(Manifest, RefusesWhatNestsTooDeepOrHoldsTooMuch) {
  // 50,000 parts, far past 8 levels. The ninth part a sits at column 17, since the parts occupy
  // the odd columns 1, 3, 5 and so on.
  std::string parts = "a";
  for (int i = 1; i < 50000; ++i) parts += ".a";
  // The same message covers keys, headers, arrays and inline tables alike.
  const std::string deep = "nested more than 8 levels deep, which no manifest needs";
  // "{}," repeated: each empty table is one item.
  std::string many = "format = \"pzi\"\nx = [";
  for (int i = 0; i < 20000; ++i) many += "{},";
  many += "]\n";
  // Traced columns: in a header the parts shift by one, so column 18. For "x = [[[...", x is level
  // 1 and the bracket at column 12 is level 9. In the loop case, tone, loop and the brace-and-key
  // pairs reach level 9 at the brace at column 26. For many, the first four items are format, its
  // value, x and the array, so the tables start at column 6. Table 16381 is at 6 + 3 × 16380 =
  // 49146.
  const std::vector<Refusal> cases = {
      {parts + " = 1\n", "drums.toml:1:17: " + deep},
      {"format = \"pzi\"\n[" + parts + "]\n", "drums.toml:2:18: " + deep},
      {"x = " + std::string(50000, '[') + std::string(50000, ']') + "\n",
       "drums.toml:1:12: " + deep},
      {"[[tone]]\nloop = { a = { a = { a = { a = 1 } } } }\n", "drums.toml:2:26: " + deep},
      // 16384 items: "format", its value, "x", the array, then 16380 tables.
      {many, "drums.toml:2:49146: more than 16384 keys and values, which no manifest needs"},
      {std::string(bankkit::kMaxManifestSize + 1, '#'),
       "drums.toml: too large for a manifest (1048577 bytes; at most 1 MiB)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // Only the first failure is compared here; each case has a single problem, found before
    // parsing.
    EXPECT_EQ(failure_of(bankkit::parse_manifest(c.text, "drums.toml", c.output)), c.message);
  }
}

// The largest banks with every key there is, written as build writes them,
// stay within the limits with room to spare, a comment on every line too.
TEST(Manifest, TheLargestBanksStayWithinTheLimits) {
  // Every format at its fullest: every tone number it holds, and every key given, with long paths.
  for (const bankkit::BankFormat* format : bankkit::bank_formats()) {
    SCOPED_TRACE(format->name());
    Manifest m;
    m.format = format;
    m.output = "kit/out.bank";
    m.rate = 8000;
    m.search = 12;
    m.normalize_dbfs = -1;
    m.trim_dbfs = -60;
    m.trim_start = true;
    m.fade_seconds = 0.01;
    m.max_seconds = 2;
    for (int n = 0; n < format->entries(); ++n) {
      ManifestTone t;
      t.number = n;
      t.source = SourceKind::BankTone;
      t.path = "kit/" + std::string(100, 'p') + std::to_string(n) + ".p86";
      t.bank_tone = 255;
      t.from_rate = 16540;
      t.rate = 44100;
      t.loop = {LoopKind::Range, 1200, 8000};
      t.gain_db = -3.5;
      t.trim_dbfs = -72.25;
      t.trim_start = false;
      t.fade_seconds = 0.125;
      t.max_seconds = 10.5;
      m.tones.push_back(t);
    }
    std::string text = written(m, "kit/m.toml");
    std::string commented;
    // Each line gets a comment full of brackets, dots and quotes, which must add neither levels
    // nor items.
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      commented += text.substr(at, end - at) + "  # [[x.y.z]] = { \"a\" = '''b''' }\n";
      at = end + 1;
    }
    // Even with these comments the text stays under a sixth of the size limit.
    EXPECT_LT(commented.size(), static_cast<size_t>(bankkit::kMaxManifestSize / 6));
    TomlShapeStop stop;
    // The scan must pass at four levels and half the item limit, leaving room under the real
    // limits.
    EXPECT_TRUE(bankkit::scan_toml_shape(commented, {4, bankkit::kMaxManifestItems / 2}, &stop))
        << stop.line;
    const Manifest read = parsed(commented, "kit/m.toml");
    // The comments must change nothing that is read.
    EXPECT_EQ(read, parsed(text, "kit/m.toml"));
    EXPECT_EQ(read.tones.size(), static_cast<size_t>(format->entries()));
  }
}

// A name starting with digits takes that tone number, leading zeros ignored. Names without one
// take the lowest free numbers in byte order. Names starting with a dot are left out:
// ".hidden.wav" gets no tone.
TEST(FolderNumbering, NumberedNamesFirstThenTheLowestFree) {
  struct Case {
    std::vector<std::string> names;
    const bankkit::BankFormat* format;
    std::vector<FolderFile> files;
    std::string message;  // empty: accepted
  };
  const auto* pzi = &bankkit::pzi_bank_format();
  const auto* p86 = &bankkit::p86_bank_format();
  // "f1000" to "f1127" all have the same length, so byte order matches i and each takes tone i.
  // All 128 PZI tones are filled.
  std::vector<std::string> full;  // 128 unnumbered names
  std::vector<FolderFile> full_files;
  for (int i = 0; i < 128; ++i) {
    full.push_back("f" + std::to_string(1000 + i) + ".wav");
    full_files.push_back({i, full.back()});
  }
  // Two more unnumbered names than PZI holds. g.wav is the first with no free tone, so the message
  // names it and the one file after it.
  std::vector<std::string> over = full;
  over.push_back("g.wav");
  over.push_back("h.wav");
  // In the third case, "12" is digits alone, so it counts as unnumbered and takes 1 after 0.aif
  // takes 0. The 20-digit name is refused with its number in full rather than wrapped to a small
  // one.
  const std::vector<Case> cases = {
      {{"b.wav", "03 snare.wav", "a.wav", ".hidden.wav", "1-kick.flac"},
       pzi,
       {{0, "a.wav"}, {1, "1-kick.flac"}, {2, "b.wav"}, {3, "03 snare.wav"}},
       ""},
      // Byte order: capitals before small letters, UTF-8 after ASCII.
      {{"z.wav", "\xc3\xa9.wav", "B.wav", "a.wav"},
       pzi,
       {{0, "B.wav"}, {1, "a.wav"}, {2, "z.wav"}, {3, "\xc3\xa9.wav"}},
       ""},
      // Digits alone name no tone; leading zeros do not count.
      {{"12", "0000000000000000000000007.wav", "0.aif"},
       pzi,
       {{0, "0.aif"}, {1, "12"}, {7, "0000000000000000000000007.wav"}},
       ""},
      {{"200 pad.wav"}, p86, {{200, "200 pad.wav"}}, ""},
      {{"03 snare.wav", "x.wav", "3-snare.flac"},
       pzi,
       {},
       "'03 snare.wav' and '3-snare.flac' both take tone 3"},
      {{"128 x.wav"}, pzi, {}, "'128 x.wav' takes tone 128, but a PZI bank holds tones 0 to 127"},
      {{"99999999999999999999.wav"},
       p86,
       {},
       "'99999999999999999999.wav' takes tone 99999999999999999999, but a P86 bank holds tones 0 "
       "to 255"},
      {full, pzi, full_files, ""},
      {over,
       pzi,
       {},
       "no free tone for 'g.wav' and 1 file after it: a PZI bank holds tones 0 to 127"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.size() > 5 ? "many" : testing::PrintToString(c.names));
    // The numbering depends only on the names and the format's tone range; no files are opened.
    const bankkit::Result<std::vector<FolderFile>> files =
        bankkit::number_folder_files(c.names, *c.format);
    // An empty message means the result must be accepted and equal to the expected list, in
    // ascending tone order.
    if (c.message.empty()) {
      ASSERT_TRUE(files) << files.failure().message();
      EXPECT_EQ(*files, c.files);
    } else {
      EXPECT_EQ(failure_of(files), c.message);
    }
  }
}

}  // namespace
