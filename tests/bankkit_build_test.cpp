// bankkit build as a process: banks from manifests and folders, compared
// byte for byte with what our linkers make of the same sources, conversion
// facts (lengths, determinism across jobs), and every refusal leaving the
// old output as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

using testing_support::bankkit_run;
using testing_support::Bytes;
using testing_support::concat;
using testing_support::felskaro_run;
using testing_support::make_p86;
using testing_support::make_ppc;
using testing_support::make_pzi;
using testing_support::make_wave;
using testing_support::pattern;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::WaveShape;
using testing_support::zarnotek_run;

// An 8-bit WAVE whose `n` pattern bytes are `n` mono samples at `rate`; the folder test relies on
// 30 bytes being 30 samples.
Bytes wave8(size_t n, uint32_t rate, uint8_t seed) {
  return make_wave(pattern(n, seed), WaveShape{1, 1, rate, 1, 8});
}

// A 16-bit stereo WAVE of `frames` frames: a sine on the left, a quieter
// one on the right.
Bytes wave16_stereo(size_t frames, uint32_t rate) {
  std::vector<int16_t> samples;
  for (size_t i = 0; i < frames; ++i) {
    // Left at 0.5 and right at 0.25 of full scale, so their peaks are about 16384 and 8192;
    // samples are interleaved left first.
    const double t = static_cast<double>(i) / rate;
    for (const double v :
         {0.5 * std::sin(2 * M_PI * 440 * t), 0.25 * std::sin(2 * M_PI * 660 * t)}) {
      samples.push_back(static_cast<int16_t>(std::lround(v * 32767)));
    }
  }
  return testing_support::pcm_wave(rate, 2, 16, testing_support::le16(samples));
}

int64_t le(const Bytes& b, size_t at, int bytes) {
  uint64_t v = 0;
  // Builds the value from the highest-addressed byte down, so bytes {0x10, 0x27} give 10000; the
  // result is not sign-extended, and b.at throws std::out_of_range past the end.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return static_cast<int64_t>(v);
}

// Bytes a tone of each format holds, from its table.
int64_t pzi_length(const Bytes& bank, int tone) {
  // Tone entries start at byte 32, 18 bytes each, with a 4-byte length at offset 4; the int32_t
  // cast restores a negative value.
  return static_cast<int32_t>(le(bank, 32 + 18 * static_cast<size_t>(tone) + 4, 4));
}
int64_t p86_length(const Bytes& bank, int slot) {
  // Slot entries start at byte 16, 6 bytes each, with a 3-byte length at offset 3.
  return le(bank, 16 + 6 * static_cast<size_t>(slot) + 3, 3);
}
int64_t ppc_length(const Bytes& bank, int element) {
  // Element entries start at byte 32, 4 bytes each: a 2-byte first and last block, both inclusive,
  // so {38, 39} gives 2 blocks or 64 bytes.
  const size_t at = 32 + 4 * static_cast<size_t>(element);
  return (le(bank, at + 2, 2) - le(bank, at, 2) + 1) * 32;
}

// ---- Pass-through: the same bytes as the linkers ----

// Random banks of 8-bit WAVE files, raw files and tones of a PZI bank, at
// random rates and with random loops, built from a manifest and linked
// from the equivalent list (a bank tone listed as a raw file of its bytes).
TEST(BuildPassThrough, PziEqualsLinkOfTheSameList) {
  // Twelve fixed seeds make every random bank the same on each run.
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    // Returns a value from 0 to n - 1.
    const auto pick = [&random](int n) {
      return static_cast<int>(random() % static_cast<unsigned>(n));
    };
    const uint32_t rates[] = {8000, 11025, 16540, 22050};
    TempDir dir;
    const Bytes src_a = pattern(120, 40), src_b = pattern(77, 41);
    // Tone 2: 120 bytes from offset 0, loop 5 to 60, 11025 Hz; tone 9: 77 bytes after it, no loop
    // (-1), 16540 Hz.
    dir.write("src.pzi", make_pzi({{2, 0, 120, 5, 60, 11025}, {9, 120, 77, -1, -1, 16540}},
                                  concat({src_a, src_b})));
    std::string manifest = "format = \"pzi\"\noutput = \"built.pzi\"\n";
    // The list's first line names the linked output.
    std::string list = "*\tlinked.pzi\n";
    // Numbers start at 0 to 3 and rise by 1 to 20 per tone, so they stay distinct and ascending.
    int number = pick(4);
    const int count = 1 + pick(6);
    for (int i = 0; i < count; ++i, number += 1 + pick(20)) {
      // Kind 0 is a WAVE file, kinds 1 and 2 raw files, kind 3 an empty raw file or, half the
      // time, a tone taken from src.pzi.
      const int kind = pick(4);
      const size_t n = kind == 3 ? 0 : static_cast<size_t>(1 + pick(300));
      uint32_t rate = rates[pick(4)];
      const std::string name = "t" + std::to_string(number);
      std::string file;
      std::string tone = "\n[[tone]]\nnumber = " + std::to_string(number) + "\n";
      if (kind == 0) {
        file = name + ".wav";
        dir.write(file, wave8(n, rate, static_cast<uint8_t>(number)));
      } else {
        // Both an uppercase and a lowercase extension are exercised for raw files.
        file = name + (pick(2) ? ".pc8" : ".PPI");
        dir.write(file, pattern(n, static_cast<uint8_t>(number)));
      }
      // The list names a .ppi holding the same bytes with the tone's own rate and loop; tone 9 has
      // no loop, so only its rate is listed.
      if (kind == 3 && pick(2)) {
        // A tone of the bank: its bytes, rate and loop kept.
        const bool first = pick(2) == 0;
        file = name + ".ppi";
        dir.write(file, first ? src_a : src_b);
        tone += std::string("bank = \"src.pzi\"\ntone = ") + (first ? "2" : "9") + "\n";
        list += std::to_string(number) + "\t" + file + (first ? "\t11025\t5\t60\n" : "\t16540\n");
        manifest += tone;
        continue;
      }
      tone += "file = \"" + file + "\"\n";
      // The manifest leaves out a 16540 Hz rate half the time while the list always states it, so
      // the banks agree only if build takes 16540 when no rate is given.
      if (rate != 16540 || pick(2)) tone += "rate = " + std::to_string(rate) + "\n";
      std::string line = std::to_string(number) + "\t" + file + "\t" + std::to_string(rate);
      if (n > 0 && pick(2)) {
        const size_t start = static_cast<size_t>(pick(static_cast<int>(n)));
        // start lies in [0, n) and end in [start, n): for n = 10 and start 7, end is 7, 8 or 9.
        const size_t end = start + static_cast<size_t>(pick(static_cast<int>(n - start)));
        tone +=
            "loop = { start = " + std::to_string(start) + ", end = " + std::to_string(end) + " }\n";
        line += "\t" + std::to_string(start) + "\t" + std::to_string(end);
      }
      manifest += tone;
      list += line + "\n";
    }
    dir.write("bank.toml", manifest);
    dir.write("bank.lxi", list);
    // Two jobs here; agreement across job counts is checked in BuildConversion.
    const RunResult built = bankkit_run(dir, {"build", "bank.toml", "-j", "2"});
    ASSERT_EQ(built.status, 0) << manifest << built.err;
    EXPECT_EQ(built.err, "");
    zarnotek_run(dir, {"link", "bank.lxi"});
    ASSERT_TRUE(dir.exists("linked.pzi")) << list;
    // On a mismatch the manifest and list are printed, enough to rebuild the failing case.
    EXPECT_EQ(dir.read("built.pzi"), dir.read("linked.pzi")) << manifest << list;
  }
}

// P86: files at the bank's rate and tones of PZI and P86 banks, against
// link and pzi2p86 (a P86 slot listed as the .pc8 of its bytes).
TEST(BuildPassThrough, P86EqualsLinkThenPzi2P86) {
  TempDir dir;
  const Bytes slot = pattern(90, 50), tone = pattern(64, 51);
  // One P86 slot, number 4, of 90 bytes.
  dir.write("src.P86", make_p86({{4, {1552, 90}}}, slot));
  dir.write("src.pzi", make_pzi({{1, 0, 64, 3, 9, 16540}}, tone));
  // Copies of the bank bytes, so the link list can name as files what the manifest takes from
  // banks.
  dir.write("slot.pc8", slot);
  dir.write("tone.ppi", tone);
  // Already at the bank's 16540 Hz, so the file needs no resampling.
  dir.write("a.wav", wave8(301, 16540, 1));
  dir.write("b.pc8", pattern(100, 2));
  dir.write("c.ppi", pattern(55, 3));
  dir.write("empty.ppi", Bytes{});
  dir.write("bank.toml", std::string("format = \"p86\"\n"
                                     "[[tone]]\nnumber = 0\nfile = \"a.wav\"\n"
                                     "[[tone]]\nnumber = 3\nfile = \"b.pc8\"\n"
                                     "[[tone]]\nnumber = 7\nbank = \"src.P86\"\ntone = 4\n"
                                     "[[tone]]\nnumber = 8\nfile = \"empty.ppi\"\n"
                                     "[[tone]]\nnumber = 9\nbank = \"src.pzi\"\ntone = 1\n"
                                     "[[tone]]\nnumber = 127\nfile = \"c.ppi\"\n"));
  dir.write("bank.lxi", std::string("*\tlinked.pzi\n0\ta.wav\n3\tb.pc8\n7\tslot.pc8\n"
                                    "8\tempty.ppi\n9\ttone.ppi\t16540\t3\t9\n127\tc.ppi\n"));
  const RunResult built = bankkit_run(dir, {"build", "bank.toml", "-o", "built.p86"});
  ASSERT_EQ(built.status, 0) << built.err;
  zarnotek_run(dir, {"link", "bank.lxi"});
  // Linking gives a PZI, which pzi2p86 turns into linked.P86; build must match that two-step
  // result.
  zarnotek_run(dir, {"pzi2p86", "linked.pzi"});
  EXPECT_EQ(dir.read("built.p86"), dir.read("linked.P86"));
  // A slot taken from a P86 bank is reported as passed through.
  EXPECT_NE(built.out.find("slot 7: src.P86 slot 4: passed through;"), std::string::npos)
      << built.out;
  EXPECT_NE(built.out.find("slot 8: empty.ppi: empty\n"), std::string::npos) << built.out;
}

// PPC: raw ADPCM files and elements of PPC banks, against felskaro link of
// the list that names the same elements, and zarnotek linkppc of raw files.
TEST(BuildPassThrough, PpcEqualsTheLinkers) {
  TempDir dir;
  const Bytes e0 = pattern(64, 1), e3 = pattern(32, 2);
  // Element 0 covers blocks 38 and 39, the 64 bytes of e0; element 3 covers block 40, the 32 bytes
  // of e3.
  dir.write("A.PPC", make_ppc({{0, {38, 39}}, {3, {40, 40}}}, concat({e0, e3})));
  dir.write("r1.adp", pattern(96, 4));
  dir.write("r2.adp", pattern(32, 5));
  dir.write("zero.adp", Bytes{});
  dir.write("mix.toml", std::string("output = \"built.ppc\"\n"
                                    "[[tone]]\nnumber = 9\nbank = \"A.PPC\"\ntone = 3\n"
                                    "[[tone]]\nnumber = 2\nfile = \"r1.adp\"\n"
                                    "[[tone]]\nnumber = 255\nbank = \"A.PPC\"\ntone = 0\n"
                                    "[[tone]]\nnumber = 4\nfile = \"zero.adp\"\n"));
  // Bank elements appear in the list as the bank followed by its element number.
  dir.write("mix.lxi", std::string("*\tlinked.ppc\n9\tA.PPC\t3\n2\tr1.adp\n255\tA.PPC\t0\n"
                                   "4\tzero.adp\n"));
  RunResult r = bankkit_run(dir, {"build", "mix.toml"});
  ASSERT_EQ(r.status, 0) << r.err;
  felskaro_run(dir, {"link", "mix.lxi"});
  EXPECT_EQ(dir.read("built.ppc"), dir.read("linked.ppc"));

  // Raw files only, compared with zarnotek linkppc instead.
  dir.write("raw.toml", std::string("format = \"ppc\"\noutput = \"raw.ppc\"\n"
                                    "[[tone]]\nnumber = 3\nfile = \"r2.adp\"\n"
                                    "[[tone]]\nnumber = 1\nfile = \"r1.adp\"\n"));
  dir.write("raw.lxi", std::string("*\tout.ppc\n3\tr2.adp\n1\tr1.adp\n"));
  r = bankkit_run(dir, {"build", "raw.toml"});
  ASSERT_EQ(r.status, 0) << r.err;
  zarnotek_run(dir, {"linkppc", "raw.lxi"});
  EXPECT_EQ(dir.read("raw.ppc"), dir.read("out.ppc"));
}

// ---- Conversion ----

// 16-bit stereo 44.1 kHz made into tones of every format: lengths within one
// sample of n * to / from, mixed and resampled, the same bytes for any -j.
TEST(BuildConversion, LengthsAndTheSameBytesForAnyNumberOfJobs) {
  TempDir dir;
  // 22050 frames, half a second at 44.1 kHz; t.wav holds a third of that, 7350.
  const size_t frames = 22050;
  dir.write("s.wav", wave16_stereo(frames, 44100));
  dir.write("t.wav", wave16_stereo(frames / 3, 44100));
  const struct {
    std::string format;
    double rate;
    int64_t (*length)(const Bytes&, int);
    // 1 for the 8-bit formats, 2 for ADPCM, whose table lengths count bytes.
    int samples_per_unit;
  } cases[] = {
      {"pzi", 16540, pzi_length, 1}, {"p86", 16540, p86_length, 1}, {"ppc", 16000, ppc_length, 2}};
  for (const auto& c : cases) {
    const std::string m = "format = \"" + c.format +
                          "\"\n[[tone]]\nnumber = 0\nfile = \"s.wav\"\n"
                          "[[tone]]\nnumber = 1\nfile = \"t.wav\"\n"
                          "[[tone]]\nnumber = 5\nfile = \"s.wav\"\ngain = -6\n";
    dir.write("m.toml", m);
    const RunResult one = bankkit_run(dir, {"build", "m.toml", "-o", "one." + c.format, "-j", "1"});
    const RunResult four =
        bankkit_run(dir, {"build", "m.toml", "-o", "four." + c.format, "-j", "4"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    const Bytes bank = dir.read("one." + c.format);
    // Runs with one and four jobs must give identical banks.
    EXPECT_EQ(bank, dir.read("four." + c.format)) << c.format;
    EXPECT_NE(one.out.find("mixed 2 channels, resampled from 44100 Hz to " +
                           std::to_string(static_cast<int>(c.rate)) + " Hz"),
              std::string::npos)
        << one.out;
    for (const auto& [tone, n] : {std::pair{0, frames}, std::pair{1, frames / 3}}) {
      // For s.wav at 16540 Hz: 22050 * 16540 / 44100 = 8270 samples; for t.wav: 2756.67.
      const double want = static_cast<double>(n) * c.rate / 44100.0;
      const int64_t got = c.length(bank, tone);
      if (c.samples_per_unit == 1) {
        EXPECT_LE(std::fabs(static_cast<double>(got) - want), 1.0) << c.format << " " << tone;
      } else {
        // ADPCM: two samples a byte, in whole blocks of 32 bytes.
        EXPECT_GE(got, static_cast<int64_t>(std::floor((want - 1) / 2 / 32)) * 32) << c.format;
        EXPECT_LE(got, static_cast<int64_t>(std::ceil((want + 1) / 2 / 32)) * 32) << c.format;
      }
    }
  }
}

// A PZI bank tone given another rate is resampled and its loop moved with
// it; one taken as it is keeps its loop as stored.
TEST(BuildConversion, LoopsMoveWithTheirSound) {
  TempDir dir;
  // One tone of 120 bytes at 11025 Hz with a loop from 5 to 60.
  dir.write("src.pzi", make_pzi({{2, 0, 120, 5, 60, 11025}}, pattern(120, 1)));
  dir.write("m.toml", std::string("format = \"pzi\"\noutput = \"out.pzi\"\n"
                                  "[[tone]]\nnumber = 0\nbank = \"src.pzi\"\ntone = 2\n"
                                  "[[tone]]\nnumber = 1\nbank = \"src.pzi\"\ntone = 2\n"
                                  "rate = 22050\n"));
  const RunResult r = bankkit_run(dir, {"build", "m.toml"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes bank = dir.read("out.pzi");
  // Reads a signed 4-byte field at offset `at` within a tone's 18-byte entry.
  const auto field = [&bank](int tone, int at) {
    return static_cast<int32_t>(
        le(bank, 32 + 18 * static_cast<size_t>(tone) + static_cast<size_t>(at), 4));
  };
  EXPECT_EQ(pzi_length(bank, 0), 120);
  // Tone 0 is taken as stored: 120 bytes, loop 5 to 60.
  EXPECT_EQ(field(0, 8), 5);
  EXPECT_EQ(field(0, 12), 60);
  // At 22050 Hz, twice the source rate, the length doubles to 240, the loop start goes from 5 to
  // 10 and the loop end from 60 to 121.
  EXPECT_EQ(pzi_length(bank, 1), 240);
  EXPECT_EQ(field(1, 8), 10);
  EXPECT_EQ(field(1, 12), 121);
  // The 2-byte field at offset 16 of tone 1's entry holds its new rate.
  EXPECT_EQ(le(bank, 32 + 18 + 16, 2), 22050);
}

// ---- Folders ----

TEST(BuildFolder, NumbersFilesAndWritesTheManifestItUsed) {
  TempDir dir;
  // A subfolder, a hidden file and a text file sit beside the sound files; none of them takes any
  // of tones 0 to 4.
  std::filesystem::create_directory(dir.path() / "kit");
  std::filesystem::create_directory(dir.path() / "kit" / "inner");
  dir.write("kit/03 snare.pc8", pattern(10, 1));
  dir.write("kit/b.ppi", pattern(20, 2));
  dir.write("kit/a.wav", wave8(30, 16540, 3));
  dir.write("kit/.hidden.ppi", pattern(40, 4));
  dir.write("kit/notes.txt", std::string("not audio\n"));
  dir.write("kit/inner/x.ppi", pattern(50, 5));
  // --rate 8000 resamples the WAVE file only; the raw files keep their byte counts.
  const RunResult r = bankkit_run(
      dir, {"build", "kit", "-o", "kit.pzi", "--manifest-out", "kit.toml", "--rate", "8000"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes bank = dir.read("kit.pzi");
  EXPECT_EQ(pzi_length(bank, 0), 15);  // a.wav, 30 samples from 16540 Hz
  EXPECT_EQ(pzi_length(bank, 1), 20);  // b.ppi
  // Tone 2 stays empty: the unnumbered files take 0 and 1 in name order, and the numbered one
  // takes 3.
  EXPECT_EQ(pzi_length(bank, 2), 0);
  EXPECT_EQ(pzi_length(bank, 3), 10);  // 03 snare.pc8
  EXPECT_EQ(pzi_length(bank, 4), 0);
  EXPECT_NE(r.out.find("tone 0: a.wav: resampled from 16540 Hz to 8000 Hz"), std::string::npos)
      << r.out;
  // The manifest builds the same bank again.
  const RunResult again = bankkit_run(dir, {"build", "kit.toml", "-o", "again.pzi"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(dir.read("again.pzi"), bank);

  // "3-snare" also reads as tone 3, clashing with "03 snare".
  dir.write("kit/3-snare.ppi", pattern(10, 6));
  const RunResult twice = bankkit_run(dir, {"build", "kit", "-o", "twice.pzi"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "bankkit: error: kit: '03 snare.pc8' and '3-snare.ppi' both take tone 3\n");
  // The refused build writes no bank.
  EXPECT_FALSE(dir.exists("twice.pzi"));
}

TEST(BuildFolder, TakesOnlyRegularFilesInsideTheFolder) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directory(dir.path() / "kit");
  dir.write("secret.pc8", pattern(70, 9));
  dir.write("kit/00kick.pc8", pattern(30, 1));
  // A relative link to a file inside the folder, read as that file.
  fs::create_symlink("00kick.pc8", dir.path() / "kit" / "01same.pc8");
  // Links leaving the folder, one absolute and one through "..", are left out with a warning, as
  // are a dangling link and a FIFO.
  fs::create_symlink(dir.file("secret.pc8"), dir.path() / "kit" / "04shadow.pc8");
  fs::create_symlink("../secret.pc8", dir.path() / "kit" / "05up.pc8");
  fs::create_symlink("gone.pc8", dir.path() / "kit" / "06nowhere.pc8");
  // Opening a FIFO for reading blocks until a writer appears; the expected warning rejects it as
  // not a regular file.
  ASSERT_EQ(::mkfifo(dir.file("kit/07fifo.pc8").c_str(), 0600), 0);
  const RunResult r = bankkit_run(dir, {"build", "kit", "-o", "kit.pzi"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string w = "bankkit: warning: kit/";
  // The warnings come in name order, one line each.
  EXPECT_EQ(r.err, w + "04shadow.pc8: a symbolic link to " + dir.file("secret.pc8") +
                       ", outside the folder: left out (a manifest can name it)\n" + w +
                       "05up.pc8: a symbolic link to " + dir.file("secret.pc8") +
                       ", outside the folder: left out (a manifest can name it)\n" + w +
                       "06nowhere.pc8: a symbolic link to nothing: left out\n" + w +
                       "07fifo.pc8: not a regular file: left out\n");
  const Bytes bank = dir.read("kit.pzi");
  EXPECT_EQ(pzi_length(bank, 0), 30);
  EXPECT_EQ(pzi_length(bank, 1), 30);  // a link to a file of the folder is followed
  EXPECT_EQ(pzi_length(bank, 4), 0);
  EXPECT_EQ(pzi_length(bank, 5), 0);
  // The left-out link does not appear in the report on stdout.
  EXPECT_EQ(r.out.find("04shadow"), std::string::npos) << r.out;

  // A file that cannot be read is an error, not a file left out.
  if (!testing_support::can_switch_user()) return;
  dir.write("kit/02locked.pc8", pattern(10, 2));
  // The file gets no permissions, while the temporary folder is opened to everyone so that the
  // other user can reach it.
  fs::permissions(dir.file("kit/02locked.pc8"), fs::perms::none);
  fs::permissions(dir.path(), fs::perms::all);
  testing_support::RunOptions as_nobody;
  as_nobody.uid = testing_support::kNobody;
  // Runs directly as the nobody user, who cannot open the locked file.
  const RunResult locked = testing_support::run_program(
      BANKKIT_PATH, {"build", "kit", "-o", "locked.pzi"}, dir.path(), as_nobody);
  EXPECT_EQ(locked.status, 1);
  // Only the end is checked, since the warnings about the links come first.
  EXPECT_TRUE(locked.err.ends_with("bankkit: error: kit/02locked.pc8: Permission denied\n"))
      << locked.err;
  EXPECT_FALSE(dir.exists("locked.pzi"));
}

// ---- Refusals ----

// Each refusal once: status 1, the message naming the manifest (and the
// line of the key at fault, or of the table when the table as a whole is),
// nothing written, the old bank as it was.
TEST(BuildRefusals, NothingWrittenAndTheOldBankKept) {
  const std::string head = "format = \"pzi\"\noutput = \"out.pzi\"\n[[tone]]\nnumber = 1\n";
  const struct {
    std::string manifest;
    std::vector<std::string> extra;
    std::string err;
  } cases[] = {
      {"format = \"pzi\"\noutput = [\n", {}, "m.toml:2:"},
      {head + "file = \"a.wav\"\nrat = 8000\n", {}, "m.toml:6: tone 1: unknown key 'rat'"},
      {head + "file = \"missing.wav\"\n", {}, "m.toml:5: tone 1: missing.wav: No such file"},
      {head + "file = \"notes.txt\"\n", {}, "m.toml:5: tone 1: notes.txt: "},
      {head + "bank = \"src.pzi\"\ntone = 5\n", {}, "m.toml:6: tone 1: src.pzi holds no tone 5"},
      {head + "file = \"a.wav\"\nloop = { start = 10, end = 100 }\n",
       {},
       "m.toml:6: tone 1: the loop 10 to 100 does not lie within the tone's 100 samples"},
      {head + "file = \"a.pc8\"\nloop = \"source\"\n",
       {},
       "m.toml:6: tone 1: a.pc8: loop = \"source\", but the file marks no loop"},
      {head + "file = \"notes.txt\"\nloop = \"source\"\n",
       {},
       "m.toml:5: tone 1: notes.txt: not an audio file that libsndfile reads"},
      {"format = \"ppc\"\noutput = \"out.ppc\"\n[[tone]]\nnumber = 0\nfile = \"big.adp\"\n"
       "[[tone]]\nnumber = 1\nfile = \"one.adp\"\n",
       {},
       "m.toml: the PPC bank would be 260960 bytes, 32 more than the 260928 a PPC bank holds"},
      {head + "file = \"a.wav\"\n", {"-o", "m.toml", "--force"}, "m.toml: is the manifest, which"},
      {head + "file = \"a.wav\"\n",
       {"-o", "a.wav", "--force"},
       "a.wav: is the file of tone 1, which"},
      {head + "bank = \"src.pzi\"\ntone = 2\n",
       {"-o", "src.pzi", "--force"},
       "src.pzi: is the bank tone 1 is taken from, which"},
      {head + "file = \"a.wav\"\n", {}, "out.pzi: exists (--force replaces it)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("a.wav", wave8(100, 16540, 1));
    dir.write("a.pc8", pattern(100, 2));
    dir.write("notes.txt", std::string("not audio\n"));
    dir.write("src.pzi", make_pzi({{2, 0, 16, -1, -1, 16540}}, pattern(16, 3)));
    // 259872 - 32 bytes; with one.adp's 64 bytes the bank comes to 260960, one 32-byte block past
    // the 260928 limit.
    dir.write("big.adp", Bytes(259872 - 32, 7));
    dir.write("one.adp", Bytes(64, 1));
    // Old contents that every refusal must leave untouched.
    dir.write("out.pzi", std::string("old bank"));
    dir.write("out.ppc", std::string("old bank"));
    dir.write("m.toml", c.manifest);
    const std::vector<std::string> before = dir.listing();
    std::vector<std::string> args{"build", "m.toml"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = bankkit_run(dir, args);
    EXPECT_EQ(r.status, 1) << c.manifest;
    EXPECT_EQ(r.out, "");
    // rfind at position 0 tests that stderr starts with the expected text, whose tail varies.
    EXPECT_EQ(r.err.rfind("bankkit: error: " + c.err, 0), 0u) << c.manifest << "\n" << r.err;
    EXPECT_EQ(dir.listing(), before);
    EXPECT_EQ(dir.read("out.pzi"), testing_support::text_bytes("old bank"));
    EXPECT_EQ(dir.read("out.ppc"), testing_support::text_bytes("old bank"));
    // The manifest itself is also unchanged, including when named as the output.
    EXPECT_EQ(dir.read("m.toml"), testing_support::text_bytes(c.manifest));
  }
}

// A manifest past the limits is refused before it is parsed, with one
// line and status 1: never a crash (a dotted key or table header of 50,000
// parts took the parser's stack), and nothing written.
TEST(BuildRefusals, ManifestsPastTheLimitsAreRefusedBeforeParsing) {
  std::string parts = "a";
  // 50,000 dotted parts, far past the 8-level limit.
  for (int i = 1; i < 50000; ++i) parts += ".a";
  std::string mixed = "x = ";  // an array in an inline table in an array ...
  // Each "[{a=" opens an array and an inline table, 25,000 times.
  for (int i = 0; i < 25000; ++i) mixed += "[{a=";
  const std::string deep = "nested more than 8 levels deep, which no manifest needs";
  const struct {
    std::string manifest;
    std::string err;
  } cases[] = {
      {parts + " = 1\n", "m.toml:1:17: " + deep},
      {"format = \"pzi\"\n[" + parts + "]\n", "m.toml:2:18: " + deep},
      {"[[" + parts + "]]\n", "m.toml:1:19: " + deep},
      {"x = " + std::string(50000, '[') + std::string(50000, ']') + "\n", "m.toml:1:12: " + deep},
      {mixed + "\n", "m.toml:1:14: " + deep},
      {"# " + std::string((1 << 20) - 2, '-') + "\n",
       "m.toml: too large for a manifest (1048577 bytes; at most 1 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    dir.write("m.toml", c.manifest);
    dir.write("out.pzi", std::string("old bank"));
    // --force removes the existing-output refusal, so only the limit can stop the build.
    const RunResult r = bankkit_run(dir, {"build", "m.toml", "-o", "out.pzi", "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bankkit: error: " + c.err + "\n");
    // No temporary or partial file may remain beside the two.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"m.toml", "out.pzi"}));
    EXPECT_EQ(dir.read("out.pzi"), testing_support::text_bytes("old bank"));
  }
}

}  // namespace
