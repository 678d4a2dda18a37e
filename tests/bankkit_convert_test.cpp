// bankkit convert and the manifest bankkit unpack writes, as processes:
// unpack then build gives the bank byte for byte in every format, convert
// matches pzi2p86 where no tone is resampled, round trips through PZI keep
// every tone's number and length, rates and loops follow the tones, and
// every refusal leaves nothing written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

using testing_support::bankkit_run;
using testing_support::Bytes;
using testing_support::make_p86;
using testing_support::make_pzi;
using testing_support::make_wave;
using testing_support::pattern;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::WaveShape;
using testing_support::zarnotek_run;

RunResult bankkit_in(const TempDir& dir, const std::string& sub,
                     const std::vector<std::string>& args) {
  return testing_support::run_program(BANKKIT_PATH, args, dir.path() / sub);
}

// Each tone in use of a bank: its number and its length in bytes.
std::vector<std::pair<int, int64_t>> tone_sizes(const TempDir& dir, const std::string& bank) {
  const RunResult r = bankkit_run(dir, {"info", "--json", bank});
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  std::vector<std::pair<int, int64_t>> sizes;
  for (const nlohmann::json& t : doc["banks"][0]["tones"]) {
    const int number = t.contains("tone")   ? t["tone"].get<int>()
                       : t.contains("slot") ? t["slot"].get<int>()
                                            : t["element"].get<int>();
    sizes.emplace_back(
        number, t.contains("bytes") ? t["bytes"].get<int64_t>() : t["length"].get<int64_t>());
  }
  return sizes;
}

// Sources for a list made by seeded dice: 8-bit WAVE files at their own
// rates (with a loop inside the tone now and then) and raw files, or raw
// ADPCM of whole blocks for linkppc. Returns the list's lines.
std::string make_sources(TempDir& dir, unsigned seed, bool adpcm) {
  std::mt19937 dice(seed);
  std::string lines;
  const int count = 1 + static_cast<int>(dice() % 6);
  for (int i = 0; i < count; ++i) {
    const int number = i * 3 + static_cast<int>(dice() % 3);
    const std::string stem = "s" + std::to_string(i);
    if (adpcm) {
      dir.write(stem + ".adp", pattern(32 * (1 + dice() % 8), static_cast<uint8_t>(seed + i)));
      lines += std::to_string(number) + "\t" + stem + ".adp\n";
      continue;
    }
    const size_t n = 1 + dice() % 400;
    const Bytes samples = pattern(n, static_cast<uint8_t>(seed * 7 + i));
    if (dice() % 3 == 0) {
      dir.write(stem + ".pc8", samples);
      lines += std::to_string(number) + "\t" + stem + ".pc8\n";
      continue;
    }
    const uint32_t rates[] = {8000, 11025, 16540, 44100};
    const uint32_t rate = rates[dice() % 4];
    dir.write(stem + ".wav", make_wave(samples, WaveShape{1, 1, rate, 1, 8}));
    std::string line = std::to_string(number) + "\t" + stem + ".wav\t" + std::to_string(rate);
    if (dice() % 2 == 0) {
      const size_t start = dice() % n;
      line += "\t" + std::to_string(start) + "\t" + std::to_string(start + dice() % (n - start));
    }
    lines += line + "\n";
  }
  return lines;
}

void expect_manifest_rebuilds(const TempDir& dir, const std::string& bank) {
  SCOPED_TRACE(bank);
  const RunResult u = bankkit_run(dir, {"unpack", bank, "-o", "u_" + bank});
  ASSERT_EQ(u.status, 0) << u.err;
  const std::string stem = bank.substr(0, bank.find('.'));
  EXPECT_NE(
      u.out.find("there, `bankkit build " + stem + ".toml` builds " + bank + " byte for byte\n"),
      std::string::npos)
      << u.out;
  const RunResult b = bankkit_in(dir, "u_" + bank, {"build", stem + ".toml"});
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_TRUE(dir.read("u_" + bank + "/" + bank) == dir.read(bank));
}

TEST(BankkitUnpackManifest, BuildsTheBankByteForByteInEveryFormat) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    dir.write("pzi.lxi", "*\tkit.pzi\n" + make_sources(dir, seed, false));
    ASSERT_EQ(zarnotek_run(dir, {"link", "pzi.lxi"}).status, 0);
    ASSERT_EQ(zarnotek_run(dir, {"pzi2p86", "kit.pzi"}).status, 0);
    dir.write("ppc.lxi", "*\tkit.ppc\n" + make_sources(dir, seed + 100, true));
    ASSERT_EQ(zarnotek_run(dir, {"linkppc", "ppc.lxi"}).status, 0);
    for (const char* bank : {"kit.pzi", "kit.P86", "kit.ppc"}) expect_manifest_rebuilds(dir, bank);
  }
}

// What build cannot take as the table has it is named, and the manifest
// still builds the rest.
TEST(BankkitUnpackManifest, SaysWhichTonesItCannotRebuildAsTheyAre) {
  TempDir dir;
  dir.write("odd.pzi",
            make_pzi({{0, 0, 10, 7, 2, 8000}, {1, 10, 10, -1, -1, 0}, {2, 20, 10, 0, 9, 16540}},
                     pattern(30, 3)));
  const RunResult u = bankkit_run(dir, {"unpack", "odd.pzi"});
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_NE(
      u.out.find("there, `bankkit build odd.toml` builds odd.pzi, 2 tones not as they are:\n"
                 "  tone 0: its loop from 7 to 2 ends before it starts, which build "
                 "refuses; the manifest gives it no loop\n"
                 "  tone 1: its rate is 0, which build refuses; the manifest leaves it out\n"),
      std::string::npos)
      << u.out;
  const RunResult b = bankkit_in(dir, "odd_pzi", {"build", "odd.toml", "-o", "again.pzi"});
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_TRUE(dir.read("odd_pzi/again.pzi") ==
              make_pzi({{0, 0, 10, -1, -1, 8000}, {2, 10, 10, 0, 9, 16540}},
                       testing_support::concat({testing_support::slice(pattern(30, 3), 0, 10),
                                                testing_support::slice(pattern(30, 3), 20, 10)})));
}

// A PZI bank whose tones are all at 16540 Hz: what pzi2p86 makes of it.
TEST(BankkitConvert, PziToP86IsWhatPzi2p86Writes) {
  TempDir dir;
  dir.write("a.wav", make_wave(pattern(300, 1)));
  dir.write("b.pc8", pattern(77, 2));
  dir.write("c.ppi", Bytes{});
  dir.write("k.lxi", std::string("*\tk.pzi\n0\ta.wav\n3\tb.pc8\t16540\t5\t60\n9\tc.ppi\n"));
  ASSERT_EQ(zarnotek_run(dir, {"link", "k.lxi"}).status, 0);
  ASSERT_EQ(zarnotek_run(dir, {"pzi2p86", "k.pzi"}).status, 0);
  const RunResult r = bankkit_run(dir, {"convert", "k.pzi", "k.bin", "--format", "P86"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("k.pzi: the loops of tone 3 are dropped: a P86 bank keeps none\n", 0), 0u)
      << r.out;
  EXPECT_TRUE(dir.read("k.bin") == dir.read("k.P86"));
}

TEST(BankkitConvert, ThroughPziAndBackKeepsEveryNumberAndLength) {
  TempDir dir;
  dir.write("s.p86",
            make_p86({{0, {1552, 100}}, {7, {1652, 1}}, {127, {1653, 333}}}, pattern(434, 5)));
  dir.write("p.lxi", std::string("*\ts.ppc\n0\ta.adp\n4\tb.adp\n255\tc.adp\n"));
  dir.write("a.adp", pattern(64, 1));
  dir.write("b.adp", pattern(32, 2));
  dir.write("c.adp", pattern(320, 3));
  ASSERT_EQ(zarnotek_run(dir, {"linkppc", "p.lxi"}).status, 0);
  ASSERT_EQ(bankkit_run(dir, {"convert", "s.p86", "s.pzi"}).status, 0);
  ASSERT_EQ(bankkit_run(dir, {"convert", "s.pzi", "back.p86"}).status, 0);
  EXPECT_EQ(tone_sizes(dir, "back.p86"), tone_sizes(dir, "s.p86"));
  // Slot bytes pass through both ways, and the layout is the linkers'.
  EXPECT_TRUE(dir.read("back.p86") == dir.read("s.p86"));

  // Element 255 has no tone in a PZI bank: refused, naming it.
  const RunResult r = bankkit_run(dir, {"convert", "s.ppc", "s2.pzi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "bankkit: error: s.ppc: element 255 cannot go into a PZI bank, whose tones are "
            "numbered 0 to 127; nothing was written\n");
  dir.write("p.lxi", std::string("*\ts.ppc\n0\ta.adp\n4\tb.adp\n127\tc.adp\n"));
  ASSERT_EQ(zarnotek_run(dir, {"linkppc", "p.lxi"}).status, 0);
  ASSERT_EQ(bankkit_run(dir, {"convert", "s.ppc", "s.pzi", "--force", "-j", "2"}).status, 0);
  ASSERT_EQ(bankkit_run(dir, {"convert", "s.pzi", "back.ppc"}).status, 0);
  EXPECT_EQ(tone_sizes(dir, "back.ppc"), tone_sizes(dir, "s.ppc"));
}

// Into PZI with --rate every tone is resampled and its loop moves with it;
// the manifest written builds the same bank again, for any -j.
TEST(BankkitConvert, RateResamplesEveryToneAndScalesItsLoop) {
  TempDir dir;
  dir.write("k.pzi", make_pzi({{2, 0, 1654, 100, 1653, 16540}, {5, 1654, 800, -1, -1, 8000}},
                              pattern(2454, 9)));
  const RunResult r = bankkit_run(dir, {"convert", "k.pzi", "half.pzi", "--rate", "8270",
                                        "--manifest-out", "half.toml", "-j", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const RunResult info = bankkit_run(dir, {"info", "--json", "half.pzi"});
  const nlohmann::json tones = nlohmann::json::parse(info.out)["banks"][0]["tones"];
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_NEAR(tones[0]["length"].get<double>(), 827, 1);
  EXPECT_EQ(tones[0]["rate"], 8270);
  EXPECT_EQ(tones[0]["loop_start"], 50);
  EXPECT_EQ(tones[0]["loop_end"], tones[0]["length"].get<int>() - 1);
  EXPECT_NEAR(tones[1]["length"].get<double>(), 800 * 8270 / 8000.0, 1);
  const RunResult b = bankkit_run(dir, {"build", "half.toml", "-o", "again.pzi", "-j", "4"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(dir.read("again.pzi") == dir.read("half.pzi"));
}

// Each refusal: its status and message, and nothing written or replaced.
TEST(BankkitConvert, RefusesWithNothingWritten) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"k.pzi", "o.ppc", "--dither", "none"},
       2,
       "bankkit: error: --dither applies to banks of 8-bit samples, not to a PPC bank (see "
       "bankkit convert --help)\n"},
      {{"k.pzi", "o.p86", "--search", "4"},
       2,
       "bankkit: error: --search applies to banks of ADPCM, not to a P86 bank (see bankkit "
       "convert --help)\n"},
      {{"k.pzi", "o.p86", "--from-rate", "8000"},
       2,
       "bankkit: error: --from-rate applies to banks that keep no rates; the tones of k.pzi "
       "(PZI) are read at their own (see bankkit convert --help)\n"},
      {{"k.pzi", "o.bin"},
       2,
       "bankkit: error: o.bin: no format: give --format (PZI, P86, PPC, PVI or PPS) or an output "
       "named "
       "for one\n"},
      {{"k.pzi", "o.ppc", "--format", "p86"},
       2,
       "bankkit: error: --format says P86 but the output's name o.ppc says PPC\n"},
      {{"k.pzi", "old.p86"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempDir dir;
    dir.write("k.pzi", make_pzi({{0, 0, 10, -1, -1, 16540}}, pattern(10, 1)));
    dir.write("old.p86", std::string("old"));
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = bankkit_run(dir, args);
    EXPECT_EQ(r.status, c.status);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(dir.exists(c.args[1]) && c.args[1] != "old.p86");
    EXPECT_TRUE(dir.read("old.p86") == testing_support::text_bytes("old"));
  }
}

}  // namespace
