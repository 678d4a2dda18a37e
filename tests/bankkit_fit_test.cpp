// Fitting real material into a bank, run as the program: the cut a
// manifest asks for (trim, trim_start, fade, max_seconds) and the silent
// end a made tone loses by default, byte for byte on 8-bit tones made at
// the source's rate; the listing of a bank too large and the manifest it
// still writes; the warnings of a bank that would sound other than meant;
// and every mistake of a manifest named in one run.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace {

using testing_support::bankkit_run;
using testing_support::Bytes;
using testing_support::RunResult;
using testing_support::TempDir;

constexpr size_t kPziData = 2336;

// 16-bit samples of 256 times `levels`: each makes exactly that 8-bit level.
Bytes levels_wave(const std::vector<int>& levels, uint32_t rate) {
  std::vector<int16_t> samples;
  for (const int level : levels) samples.push_back(static_cast<int16_t>(level * 256));
  return testing_support::pcm_wave(rate, 1, 16, testing_support::le16(samples));
}

// Two silent samples, 20 at level 100 (-2.2 dBFS), 10 at level 1 (-42.1
// dBFS), then 30 silent ones: 62 samples, 0.0037 s at 16540 Hz.
std::vector<int> drum_levels() {
  std::vector<int> levels(2, 0);
  levels.insert(levels.end(), 20, 100);
  levels.insert(levels.end(), 10, 1);
  levels.insert(levels.end(), 30, 0);
  return levels;
}

std::string pzi_manifest(const std::string& keys) {
  return "format = \"pzi\"\noutput = \"out.pzi\"\n[[tone]]\nnumber = 0\nfile = \"d.wav\"\n" + keys;
}

// The samples of tone 0 of a PZI bank of one tone, as signed levels.
std::vector<int> tone_levels(const Bytes& bank) {
  std::vector<int> levels;
  for (size_t i = kPziData; i < bank.size(); ++i) levels.push_back(bank[i] - 128);
  return levels;
}

TEST(FitCut, TheKeysCutTheSourceAndTheDefaultOnlyItsSilentEnd) {
  const std::vector<int> drum = drum_levels();
  const auto part = [&drum](size_t from, size_t count) {
    return std::vector<int>(drum.begin() + static_cast<std::ptrdiff_t>(from),
                            drum.begin() + static_cast<std::ptrdiff_t>(from + count));
  };
  std::vector<int> faded = part(0, 22);  // the last 4 of 22 at 4/5 .. 1/5
  for (int i = 0; i < 4; ++i) faded[18 + static_cast<size_t>(i)] = 100 * (4 - i) / 5;
  const struct {
    const char* keys;
    std::vector<int> stored;
    const char* cut;  // as the report gives it
  } cases[] = {
      {"", part(0, 32), "cut 0.004 s \u2192 0.002 s"},
      {"trim = -30.0\n", part(0, 22), "cut 0.004 s \u2192 0.001 s"},
      {"trim = -30.0\ntrim_start = true\n", part(2, 20), "cut 0.004 s \u2192 0.001 s"},
      {"trim = -60.0\n", part(0, 32), "cut 0.004 s \u2192 0.002 s"},
      {"max_seconds = 0.001\n", part(0, 17), "cut 0.004 s \u2192 0.001 s"},
      {"trim = -30.0\nfade = 0.000241838\n", faded, "cut 0.004 s \u2192 0.001 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    TempDir dir;
    dir.write("d.wav", levels_wave(drum, 16540));
    dir.write("m.toml", pzi_manifest(c.keys));
    const RunResult r = bankkit_run(dir, {"build", "m.toml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(std::string("tone 0: d.wav: ") + c.cut), std::string::npos) << r.out;
    EXPECT_EQ(tone_levels(dir.read("out.pzi")), c.stored);
  }
}

// A tone that keeps a loop is never cut by default, and a cut that falls
// inside or before its loop's end is refused at the cut's own line.
TEST(FitCut, LoopsAreKeptWholeOrTheCutRefused) {
  TempDir dir;
  dir.write("d.wav", levels_wave(drum_levels(), 16540));
  dir.write("keep.toml", pzi_manifest("loop = { start = 40, end = 61 }\n"));
  const RunResult kept = bankkit_run(dir, {"build", "keep.toml"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(tone_levels(dir.read("out.pzi")).size(), 62u);
  EXPECT_NE(kept.out.find(", loop 40 to 61, "), std::string::npos) << kept.out;

  dir.write("cut.toml", pzi_manifest("loop = { start = 40, end = 61 }\ntrim = -30.0\n"));
  const RunResult cut = bankkit_run(dir, {"build", "cut.toml", "-o", "cut.pzi"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err,
            "bankkit: error: cut.toml:7: tone 0: the loop 40 to 61 does not lie within the "
            "tone's 22 samples (0 to 21)\n");
  EXPECT_FALSE(dir.exists("cut.pzi"));
}

// A bank too large: its tones from the largest, what trim = -60 would
// make of it, and the manifest to edit written all the same.
TEST(FitListing, ABankTooLargeListsItsTonesAndStillWritesTheManifest) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("kit").c_str(), 0755), 0);
  std::vector<int> loud_then_silent(16000, 0);
  for (size_t i = 0; i < 1600; ++i) loud_then_silent[i] = (i % 2 != 0U) ? 100 : -100;
  dir.write("kit/0 kick.wav", levels_wave(loud_then_silent, 16000));
  dir.write("kit/1 tail.wav", levels_wave(std::vector<int>(600000, 0), 16000));
  dir.write("kit/2 hat.wav", levels_wave(std::vector<int>(70000, 1), 16000));
  const RunResult r =
      bankkit_run(dir, {"build", "kit", "-o", "kit.ppc", "--manifest-out", "kit.toml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "bankkit: error: kit: the PPC bank would be 344064 bytes, 83136 more than the 260928 "
            "a PPC bank holds; nothing was written\n"
            "  element     bytes   share   seconds  source\n"
            "        1    300000  115.0%    37.500  1 tail.wav\n"
            "        2     35008   13.4%     4.375  2 hat.wav\n"
            "        0      8000    3.1%     1.000  0 kick.wav\n"
            "    total    344064  131.9%  of the 260928 a PPC bank holds\n"
            "  with trim = -60 the bank would be 36864 bytes, which fits\n");
  EXPECT_EQ(r.out, "wrote kit.toml (" + std::to_string(dir.read("kit.toml").size()) + " bytes)\n");
  EXPECT_FALSE(dir.exists("kit.ppc"));
  const Bytes manifest = dir.read("kit.toml");
  const std::string text(manifest.begin(), manifest.end());
  EXPECT_NE(text.find("file = \"kit/1 tail.wav\""), std::string::npos) << text;

  // With the trim it asks for, the same folder fits.
  const RunResult trimmed = bankkit_run(dir, {"build", "kit", "-o", "kit.ppc", "--trim", "-60"});
  EXPECT_EQ(trimmed.status, 0) << trimmed.err;
  EXPECT_EQ(dir.read("kit.ppc").size(), 36864u);
}

// --plan says what a bank would hold without making or writing it, and
// whether it fits (exit 1 when it does not).
TEST(FitListing, PlanMeasuresAndWritesNothing) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("kit").c_str(), 0755), 0);
  dir.write("kit/0 a.wav", levels_wave(std::vector<int>(32000, 50), 16000));
  dir.write("kit/1 b.wav", levels_wave(std::vector<int>(600000, 1), 16000));
  const RunResult fits =
      bankkit_run(dir, {"build", "--plan", "kit", "-o", "k.ppc", "--max-seconds", "1"});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.err, "");
  EXPECT_EQ(fits.out,
            "  element     bytes   share   seconds  source\n"
            "        0      8000    3.1%     1.000  0 a.wav\n"
            "        1      8000    3.1%     1.000  1 b.wav\n"
            "    total     17056    6.5%  of the 260928 a PPC bank holds\n"
            "the PPC bank would be 17056 bytes: it fits\n");
  const RunResult over = bankkit_run(dir, {"build", "--plan", "kit", "-o", "k.ppc"});
  EXPECT_EQ(over.status, 1);
  EXPECT_TRUE(over.out.ends_with("the PPC bank would be 317056 bytes: 56128 too many\n"))
      << over.out;
  EXPECT_FALSE(dir.exists("k.ppc"));
}

// A manifest with several mistakes: each named at its key's line, with its
// likely cause where one shows, in one run.
TEST(FitMistakes, EveryMistakeOfAManifestInOneRun) {
  TempDir dir;
  dir.write("d.wav", levels_wave(drum_levels(), 16540));
  dir.write("Kick.WAV", levels_wave(drum_levels(), 16540));
  dir.write("m.toml",
            "format = \"pzi\"\noutput = \"out.pzi\"\nrat = 8000\n"
            "[[tone]]\nnumber = 0\nfile = \"kick.wav\"\n"
            "[[tone]]\nnumber = 1\nfile = \"d.wav\"\nloop = { start = 10, end = 100 }\n"
            "[[tone]]\nnumber = 2\nfile = \"d.wav\"\ngain = \"loud\"\n");
  const RunResult r = bankkit_run(dir, {"build", "m.toml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "bankkit: error: m.toml:3: unknown key 'rat': 'rate'?\n"
            "bankkit: error: m.toml:14: tone 2: 'gain' must be a number\n"
            "bankkit: error: m.toml:6: tone 0: kick.wav: No such file or directory (differs only "
            "in case from 'Kick.WAV')\n"
            "bankkit: error: m.toml:10: tone 1: the loop 10 to 100 does not lie within the "
            "tone's 62 samples (0 to 61)\n"
            "bankkit: error: m.toml: 4 problems; nothing was written\n");
  EXPECT_FALSE(dir.exists("out.pzi"));
}

}  // namespace
