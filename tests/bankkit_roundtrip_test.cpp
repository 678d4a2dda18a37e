// The round trip as a property: banks written by zarnotek link, pzi2p86 and
// linkppc and by felskaro link from generated lists, taken apart by
// bankkit unpack and relinked by the same programs, come out byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "support.h"

namespace {

using testing_support::Bytes;
using testing_support::Dice;
using testing_support::RunResult;
using testing_support::TempDir;

// Runs the program with its working directory at the temp dir's subdirectory. An empty sub means
// the temp dir itself.
RunResult run_in(const TempDir& dir, const std::string& sub, const char* program,
                 const std::vector<std::string>& args) {
  return testing_support::run_program(program, args, dir.path() / sub);
}

// Unpacks BANK into DIR, runs the relink commands there and compares.
void expect_round_trip(const TempDir& dir, const std::string& bank, const std::string& out,
                       const std::vector<std::vector<std::string>>& relink,
                       const std::string& relinked) {
  // Unpack must succeed quietly and promise "byte for byte". The second find rules out "not byte
  // for byte", which holds the same words.
  SCOPED_TRACE(bank);
  const RunResult u = run_in(dir, "", BANKKIT_PATH, {"unpack", bank, "-o", out});
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(u.err, "");
  EXPECT_NE(u.out.find("byte for byte\n"), std::string::npos) << u.out;
  EXPECT_EQ(u.out.find("not byte for byte"), std::string::npos) << u.out;
  // The relink commands run inside the unpack output folder, where the list and tone files were
  // written, and any failure stops the test.
  for (const auto& args : relink) {
    const RunResult r = run_in(dir, out, ZARNOTEK_PATH, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // The original must not be empty, so an equal comparison cannot pass on two missing files.
  const Bytes original = dir.read(bank);
  ASSERT_FALSE(original.empty());
  EXPECT_TRUE(dir.read(out + "/" + relinked) == original) << "relinked " << relinked;
}

TEST(BankkitRoundTrip, PziBanksFromLinkAndTheirP86Conversions) {
  const char* names[] = {"b%d.pzi", "Bank %d.PZI", "t%d.pzi"};
  // Ten fixed seeds make every random list repeatable. Each seed gets a fresh directory.
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Dice dice(seed);
    TempDir dir;
    std::string list;
    std::vector<std::string> banks;
    int file_no = 0;
    const int bank_count = 1 + dice.below(2);
    for (int b = 0; b < bank_count; ++b) {
      char name[32];
      std::snprintf(name, sizeof name, names[dice.below(3)], b);
      banks.push_back(name);
      // A nonzero shift goes on the bank line and is added to every index written for that bank.
      // The list is stress-tested with offset tone numbers while the bank still sees indices up to
      // 127.
      const int shift = dice.below(4);
      list += "*\t" + banks.back() + (shift != 0 ? "\t" + std::to_string(shift) : "") + "\n";
      if (dice.chance(30)) list += "; a comment\n";
      for (int index : dice.distinct(dice.below(13), 128)) {
        // Kind 0 is a WAVE file, kinds 1 and 2 raw sample files. Only raw files may be empty.
        const int kind = dice.below(3);
        // WAVE data chunks of 0 bytes at the end of the file are not found
        // by link, so WAVE tones have at least one byte.
        const size_t size = static_cast<size_t>(kind == 0 ? 1 + dice.below(300) : dice.below(300));
        const Bytes samples = testing_support::pattern(size, static_cast<uint8_t>(file_no));
        std::string file = "s" + std::to_string(file_no++);
        if (kind == 0) {
          testing_support::WaveShape shape;
          // Rates include 0 and 65535, the ends of a 16-bit field.
          const uint32_t rates[] = {0, 8000, 16540, 44100, 65535};
          shape.rate = rates[dice.below(5)];
          file += ".wav";
          dir.write(file, testing_support::make_wave(samples, shape));
        } else {
          file += kind == 1 ? ".pc8" : ".ppi";
          dir.write(file, samples);
        }
        std::string line = std::to_string(index + shift) + "\t" + file;
        const int fields = dice.below(4);  // 2, 3, 4 or 5 fields
        // Rates in the list include 0 and 70000, beyond 16 bits, so unpack must reproduce whatever
        // link stored.
        const char* rates[] = {"0", "8000", "70000", "22050", "1"};
        if (fields >= 1) line += std::string("\t") + rates[dice.below(5)];
        if (fields == 2) line += "\t" + std::to_string(dice.below(100));
        if (fields == 3) {
          // Loop starts of -1, 0 or 1, with ends of -1 or up to 999, cover no loop, one point set,
          // and loops past the samples.
          line += "\t" + std::to_string(dice.below(3) - 1) + "\t" +
                  std::to_string(dice.chance(50) ? -1 : dice.below(1000));
        }
        // One line in five ends in CRLF, which link must accept alongside LF.
        list += line + (dice.chance(20) ? "\r\n" : "\n");
      }
    }
    dir.write("banks.lxi", list);
    const RunResult link = testing_support::zarnotek_run(dir, {"link", "banks.lxi"});
    ASSERT_EQ(link.status, 0) << list << link.out << link.err;
    for (size_t b = 0; b < banks.size(); ++b) {
      ASSERT_TRUE(dir.exists(banks[b])) << list << link.out << link.err;
      // Every name template ends in a four-character extension, so the stem is the name without
      // it. Unpack names the list after that stem.
      const std::string stem = banks[b].substr(0, banks[b].size() - 4);
      expect_round_trip(dir, banks[b], "pzi" + std::to_string(b), {{"link", stem + ".lxi"}},
                        banks[b]);
      // The same bank as P86, through link and pzi2p86.
      ASSERT_EQ(testing_support::zarnotek_run(dir, {"pzi2p86", banks[b]}).status, 0);
      // Dropping "pzi" or "PZI" and adding "P86" gives pzi2p86's output name, so "b0.pzi" becomes
      // "b0.P86".
      const std::string p86 = banks[b].substr(0, banks[b].size() - 3) + "P86";
      expect_round_trip(dir, p86, "p86_" + std::to_string(b),
                        {{"link", stem + ".lxi"}, {"pzi2p86", stem + ".PZI"}}, p86);
    }
  }
}

// The list of an unpacked bank is named after it.
TEST(BankkitRoundTrip, ListIsNamedAfterTheBank) {
  // x.ppi is 10 raw bytes given as tone 3 with no rate. Unpack writes it as a WAVE of the standard
  // 44-byte header plus 10 bytes, 54 in all.
  TempDir dir;
  dir.write("x.ppi", testing_support::pattern(10, 1));
  dir.write("l.lxi", std::string("*\tb.pzi\n3\tx.ppi\n"));
  ASSERT_EQ(testing_support::zarnotek_run(dir, {"link", "l.lxi"}).status, 0);
  // With no -o, output goes to a folder named after the bank with its dot turned into an
  // underscore.
  const RunResult u = run_in(dir, "", BANKKIT_PATH, {"unpack", "b.pzi"});
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(u.out,
            "wrote b_pzi/tone003.wav (54 bytes)\n"
            "wrote b_pzi/b.lxi (109 bytes)\n"
            "wrote b_pzi/b.toml (259 bytes)\n"
            "1 tone written to b_pzi; there, `zarnotek link b.lxi` relinks b.pzi byte for byte\n"
            "there, `bankkit build b.toml` builds b.pzi byte for byte\n");
  // The bank stored rate 16540 for the tone listed without one. The list writes that rate out, so
  // the relink stores it again.
  EXPECT_EQ(dir.read("b_pzi/b.lxi"),
            testing_support::text_bytes(
                "; written by bankkit unpack: zarnotek link b.lxi, in "
                "this directory, makes b.pzi\n*\tb.pzi\n3\ttone003.wav\t16540\n"));
  EXPECT_EQ(dir.read("b_pzi/b.toml"),
            testing_support::text_bytes(
                "# written by bankkit unpack: `bankkit build b.toml`, in this directory, makes "
                "b.pzi\n"
                "# A bank for `bankkit build`; paths are relative to this file's folder.\n"
                "format = \"pzi\"\noutput = \"b.pzi\"\ndither = \"none\"\n\n"
                "[[tone]]\nnumber = 3\nfile = \"tone003.wav\"\nrate = 16540\n"));
}

// A linkppc list of raw files; `size` bytes for each of `tones`.
std::string ppc_list(Dice& dice, TempDir& dir, const std::string& bank, int max_tones,
                     const std::string& prefix) {
  // Tone numbers are distinct, up to max_tones of them. About one in seven reuses an earlier file.
  // New files hold 1 to 8 blocks of 32 bytes, or none.
  std::string list = "*\t" + bank + "\n";
  std::vector<std::string> files;
  for (int tone : dice.distinct(dice.below(max_tones + 1), 256)) {
    std::string file;
    if (!files.empty() && dice.chance(15)) {
      file = files[static_cast<size_t>(dice.below(static_cast<int>(files.size())))];
    } else {
      file = prefix + std::to_string(files.size()) + ".adp";
      const size_t blocks = static_cast<size_t>(dice.chance(15) ? 0 : 1 + dice.below(8));
      dir.write(file, testing_support::pattern(32 * blocks, static_cast<uint8_t>(tone)));
      files.push_back(file);
    }
    list += std::to_string(tone) + "\t" + file + "\n";
  }
  return list;
}

TEST(BankkitRoundTrip, PpcBanksFromLinkppc) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Dice dice(seed);
    TempDir dir;
    // Every third seed gives the bank a name with a space, which tests quoting of the relink
    // command.
    const std::string bank = seed % 3 == 0 ? "Drum Kit.ppc" : "k.ppc";
    dir.write("p.lxi", ppc_list(dice, dir, bank, 20, "a"));
    const RunResult link = testing_support::zarnotek_run(dir, {"linkppc", "p.lxi"});
    ASSERT_EQ(link.status, 0) << link.err;
    ASSERT_TRUE(dir.exists(bank)) << link.err;
    const std::string stem = bank.substr(0, bank.size() - 4);
    expect_round_trip(dir, bank, "u", {{"linkppc", stem + ".lxi"}}, bank);
  }
}

TEST(BankkitRoundTrip, PpcBanksFromFelskaroWithElementsOfOtherBanks) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Dice dice(seed);
    TempDir dir;
    // A source bank, with empty elements among its tones.
    dir.write("src.lxi", ppc_list(dice, dir, "SRC.PPC", 12, "s"));
    ASSERT_EQ(testing_support::zarnotek_run(dir, {"linkppc", "src.lxi"}).status, 0);
    const Bytes source = dir.read("SRC.PPC");
    std::vector<int> elements;
    // The table has 256 four-byte entries from byte 32, ending at 32 + 4 × 256 = 1056, where
    // element data begins. An element is in use when its first two bytes are not both zero.
    for (int n = 0; n < 256; ++n) {
      if (source[static_cast<size_t>(32 + 4 * n)] != 0 ||
          source[static_cast<size_t>(33 + 4 * n)] != 0) {
        elements.push_back(n);
      }
    }
    std::string list = "; mixed\n*\tmix.ppc\n";
    // Each tone takes an element of SRC.PPC by number about half the time, otherwise a new raw
    // file of 0 to 5 blocks. This mixes copied and new elements.
    for (int tone : dice.distinct(dice.below(16), 256)) {
      if (!elements.empty() && dice.chance(50)) {
        const int e = elements[static_cast<size_t>(dice.below(static_cast<int>(elements.size())))];
        list += std::to_string(tone) + "\tSRC.PPC\t" + std::to_string(e) + "\n";
      } else {
        const std::string file = "r" + std::to_string(tone) + ".adp";
        dir.write(file, testing_support::pattern(32 * static_cast<size_t>(dice.below(6)),
                                                 static_cast<uint8_t>(tone + 7)));
        list += std::to_string(tone) + "\t" + file + "\n";
      }
    }
    dir.write("mix.lxi", list);
    // felskaro writes mix.ppc, yet the round trip relinks with zarnotek linkppc. Unpack writes
    // into u, so the list written here is not replaced.
    const RunResult link = testing_support::felskaro_run(dir, {"link", "mix.lxi"});
    ASSERT_EQ(link.status, 0) << link.out;
    ASSERT_TRUE(dir.exists("mix.ppc")) << list << link.out;
    expect_round_trip(dir, "mix.ppc", "u", {{"linkppc", "mix.lxi"}}, "mix.ppc");
  }
}

}  // namespace
