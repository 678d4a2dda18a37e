// bankkit's smaller promises: decode takes only raw ADPCM unless told
// otherwise, number options take plain decimals in range, encode does not
// print a meaningless SNR, and a page replaced with --force takes its old
// audio files with it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

using testing_support::Bytes;
using testing_support::make_p86;
using testing_support::make_ppc;
using testing_support::make_pzi;
using testing_support::pattern;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::text_bytes;

namespace fs = std::filesystem;

// Every refusal on standard error starts with this prefix, so each expected message below is built
// as kError plus the file or option and its reason.
const std::string kError = "bankkit: error: ";

// Runs the bankkit under test with its working folder in dir; the result holds the exit status and
// the captured standard output and error.
RunResult bankkit(const TempDir& dir, const std::vector<std::string>& args) {
  return testing_support::bankkit_run(dir, args);
}

// Puts a space after each argument, so {"info", "a.ppc"} gives "info a.ppc "; it only labels a
// failing case in the trace.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += a + " ";
  return text;
}

// 16-bit mono samples, all of the same magnitude with alternating sign.
Bytes wave16(int16_t magnitude, size_t samples) {
  // For magnitude 1000 and 64 samples the values run 1000, -1000, 1000, …, so the peak is exactly
  // the magnitude.
  std::vector<int16_t> values;
  for (size_t i = 0; i < samples; ++i) {
    values.push_back(static_cast<int16_t>(i % 2 == 0 ? magnitude : -magnitude));
  }
  return testing_support::pcm_wave(16000, 1, 16, testing_support::le16(values));
}

TEST(BankkitSmallItems, DecodeTakesOnlyRawAdpcmUnlessToldToTakeTheBytes) {
  TempDir dir;
  // A RIFF file that is not WAVE: "RIFF", a size of 60, then "AVI LIST", padded with zeros to 68
  // bytes so that the 8-byte header plus the stated 60 matches the length.
  Bytes riff = text_bytes("RIFF");
  testing_support::put32(riff, 60);
  const Bytes rest = text_bytes("AVI LIST");
  riff.insert(riff.end(), rest.begin(), rest.end());
  riff.resize(68, 0);
  dir.write("kick.wav", wave16(1000, 64));
  dir.write("movie.avi", riff);
  dir.write("drums.pzi", make_pzi({{0, 0, 64, -1, -1, 16540}}, pattern(64, 1)));
  dir.write("drums.p86", make_p86({{0, {0, 64}}}, pattern(64, 2)));
  struct Case {
    std::string input;
    std::string why;
  };
  // Each input is refused for what it is, and the reason names the command that does take it.
  const Case cases[] = {
      {"kick.wav",
       "a WAVE file, not raw ADPCM (bankkit encode makes ADPCM of it; --raw decodes its bytes "
       "anyway)"},
      {"movie.avi", "a RIFF file, not raw ADPCM (--raw decodes its bytes anyway)"},
      {"drums.pzi",
       "a PZI bank, which holds 8-bit samples, not ADPCM (bankkit unpack takes it apart; --raw "
       "decodes its bytes anyway)"},
      {"drums.p86",
       "a P86 bank, which holds 8-bit samples, not ADPCM (bankkit unpack takes it apart; --raw "
       "decodes its bytes anyway)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Without --raw the refusal has status 1, prints nothing on standard output and leaves no
    // out.wav behind.
    const RunResult refused = bankkit(dir, {"decode", c.input, "out.wav"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, kError + c.input + ": " + c.why + "\n");
    EXPECT_FALSE(dir.exists("out.wav"));

    // The size is read back from the file and the expected output follows from it: movie.avi's 68
    // bytes give 44 + 4 × 68 = 316 bytes of WAVE.
    const int64_t size = static_cast<int64_t>(dir.read(c.input).size());
    const RunResult taken = bankkit(dir, {"decode", "--raw", c.input, "out.wav"});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.err, "");
    // rfind at position 0 tests only that the output starts with this line; what follows it is not
    // checked.
    EXPECT_EQ(taken.out.rfind("decoded " + c.input + " (" + std::to_string(size) + " bytes)\n", 0),
              0u)
        << taken.out;
    // Two samples a byte, after the 44 bytes of the header.
    EXPECT_EQ(static_cast<int64_t>(dir.read("out.wav").size()), 44 + 4 * size);
    // Removed between cases, so that the next case's check that a refused decode leaves no out.wav
    // is not fooled by this one's file.
    fs::remove(dir.path() / "out.wav");
  }

  // --raw and --element together are a usage error, with status 2 rather than the 1 of a refused
  // input, and o.wav is not made.
  const RunResult both = bankkit(dir, {"decode", "--raw", "--element", "1", "kick.wav", "o.wav"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, kError +
                          "--raw takes the whole file as raw ADPCM, which has no elements; leave "
                          "out --element (see bankkit decode --help)\n");
  EXPECT_FALSE(dir.exists("o.wav"));
}

TEST(BankkitSmallItems, NumberOptionsTakePlainDecimalsInRange) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string option;
    std::string value;
    std::string range;
  };
  const std::string e255 = "0 to 255";
  // Each value is refused for one trait: a sign, a hex or binary prefix, a trailing space, an
  // empty string, an exponent, a fraction, or a number past the range, here even past 64 bits. The
  // range depends on the command and option, and -j is reported by its long name --jobs.
  const Case cases[] = {
      {{"decode", "a.adp", "o.wav", "--element", "-1"}, "--element", "-1", e255},
      {{"decode", "a.adp", "o.wav", "--element", "0x5"}, "--element", "0x5", e255},
      {{"decode", "a.adp", "o.wav", "--element", "+5"}, "--element", "+5", e255},
      {{"decode", "a.adp", "o.wav", "--element", "256"}, "--element", "256", e255},
      {{"decode", "a.adp", "o.wav", "--element", "5 "}, "--element", "5 ", e255},
      {{"decode", "a.adp", "o.wav", "--element", ""}, "--element", "", e255},
      {{"decode", "a.adp", "o.wav", "--rate", "1e4"}, "--rate", "1e4", "1 to 10000000"},
      {{"info", "--rate", "0", "a.ppc"}, "--rate", "0", "1 to 10000000"},
      {{"unpack", "a.p86", "--wav", "--rate", "8000.5"}, "--rate", "8000.5", "1 to 10000000"},
      {{"show", "a.p86", "--rate", "0b11"}, "--rate", "0b11", "1 to 10000000"},
      {{"encode", "a.wav", "a.adp", "--rate", "999"}, "--rate", "999", "1000 to 1000000"},
      {{"encode", "a.wav", "a.adp", "--search", "0"}, "--search", "0", "1 to 1024"},
      {{"build", "kit", "-o", "k.ppc", "-j", "99999999999999999999"},
       "--jobs",
       "99999999999999999999",
       "1 to 1024"},
      {{"build", "kit", "-o", "k.pzi", "--rate", "65536"}, "--rate", "65536", "1 to 65535"},
      {{"convert", "a.pzi", "b.ppc", "--from-rate", "-8000"}, "--from-rate", "-8000", "1 to 65535"},
      {{"convert", "a.pzi", "b.ppc", "--search", "1025"}, "--search", "1025", "1 to 1024"},
  };
  // The message quotes the value as given and points to the help of the command named by the first
  // argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const RunResult r = bankkit(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kError + c.option + ": '" + c.value + "' is not a whole number from " +
                         c.range + " (see bankkit " + c.args.front() + " --help)\n");
  }
  // None of the named inputs exist, so the numbers must be checked before any file is opened, or
  // the message would be about the missing file; nothing is left in the folder.
  EXPECT_TRUE(dir.listing().empty());

  // Leading zeros are still decimal: element 010 is element 10.
  dir.write("kit.ppc", make_ppc({{10, {38, 40}}}, pattern(64, 3)));
  // Read as decimal, 010 is 10, not the octal 8.
  const RunResult r = bankkit(dir, {"decode", "kit.ppc", "--element", "010", "ten.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("decoded kit.ppc element 10 (64 bytes)\n", 0), 0u) << r.out;
}

TEST(BankkitSmallItems, EncodeGivesNoSnrForAQuietInputButSaysWhy) {
  TempDir dir;
  struct Case {
    std::string name;
    int16_t magnitude;
    std::string warning;  // empty: the SNR is printed
  };
  const std::string why =
      "where the encoder's own noise outweighs the sound and the ratio would say nothing of the "
      "encoding";
  // The quiet case's peak traces as 20·log10(3/32768) ≈ -80.8 dBFS, the figure the warning prints;
  // the loud case's 16000 lies far above -60 dBFS.
  const Case cases[] = {
      {"loud.wav", 16000, ""},
      {"quiet.wav", 3, "quiet.wav: no SNR: the input's peak is -80.8 dBFS, below -60 dBFS, " + why},
      {"silent.wav", 0,
       "silent.wav: no SNR: the input is silent (every sample is 0): there is no sound to measure "
       "the encoder's noise against"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 1600 samples at 16000 Hz are 0.100 s, and at two ADPCM samples a byte they make 800 bytes.
    dir.write(c.name, wave16(c.magnitude, 1600));
    // --force because out.adp from the earlier case is still there.
    const RunResult r = bankkit(dir, {"encode", c.name, "out.adp", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out.adp").size(), 800u);
    const std::string wrote =
        "wrote out.adp (800 bytes): 1600 samples (0.100 s) at 16000 Hz, search 12";
    // With no warning expected the SNR follows on the "wrote" line; otherwise the line ends there,
    // "SNR" appears nowhere on standard output, and the run still ends with status 0.
    if (c.warning.empty()) {
      EXPECT_NE(r.out.find(wrote + ", SNR "), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.out.find(wrote + "\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("SNR"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "bankkit: warning: " + c.warning + "\n");
    }
  }
}

// The page's audio folder holds what an older page linked to, beside what
// it did not; only the linked regular files go, and the folder only when
// that empties it.
TEST(BankkitSmallItems, ShowForceRemovesTheReplacedPagesLinkedAudio) {
  TempDir dir;
  dir.write("k.pzi", make_pzi({{0, 0, 64, -1, -1, 16540}}, pattern(64, 4)));
  dir.write("outside.wav", std::string("not ours\n"));
  const fs::path audio = dir.path() / "k.pzi_audio";
  // Only tone000.wav and my%20tone.wav, which decodes to "my tone.wav", name regular files inside
  // k.pzi_audio; the other links escape the folder once decoded, name its parent or a subfolder,
  // name a symlink, or lie in another folder, and all of those must stay.
  const std::string old_page =
      "<audio src=\"k.pzi_audio/tone000.wav\"></audio>"
      "<audio src=\"k.pzi_audio/my%20tone.wav\"></audio>"
      "<audio src=\"k.pzi_audio/..%2Foutside.wav\"></audio>"
      "<audio src=\"k.pzi_audio/..\"></audio>"
      "<audio src=\"k.pzi_audio/sub\"></audio>"
      "<audio src=\"k.pzi_audio/link.wav\"></audio>"
      "<audio src=\"elsewhere/kept.wav\"></audio>";
  // with_unlinked adds mine.txt, which no page links to, so the folder is not emptied by the
  // removal.
  const auto stage = [&](bool with_unlinked) {
    fs::create_directories(audio / "sub");
    fs::create_directories(dir.path() / "elsewhere");
    for (const std::string name : {"k.pzi_audio/tone000.wav", "k.pzi_audio/my tone.wav",
                                   "k.pzi_audio/sub/x.wav", "elsewhere/kept.wav"}) {
      dir.write(name, std::string("old\n"));
    }
    if (with_unlinked) dir.write("k.pzi_audio/mine.txt", std::string("mine\n"));
    fs::create_symlink("../outside.wav", audio / "link.wav");
    dir.write("k.pzi.html", old_page);
  };

  stage(true);
  const RunResult r = bankkit(dir, {"show", "--force", "k.pzi"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The two are tone000.wav and "my tone.wav"; with mine.txt, sub and link.wav left, the message
  // does not mention the folder.
  EXPECT_NE(r.out.find("\nremoved 2 files the replaced page linked to from k.pzi_audio\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(audio / "tone000.wav"));
  EXPECT_FALSE(fs::exists(audio / "my tone.wav"));
  EXPECT_TRUE(fs::exists(audio / "mine.txt"));
  EXPECT_TRUE(fs::exists(audio / "sub/x.wav"));
  EXPECT_TRUE(fs::is_symlink(audio / "link.wav"));
  EXPECT_TRUE(dir.exists("outside.wav"));
  EXPECT_TRUE(dir.exists("elsewhere/kept.wav"));
  const Bytes page = dir.read("k.pzi.html");
  EXPECT_EQ(std::string(page.begin(), page.end()).find("k.pzi_audio"), std::string::npos);

  // With only what the old page linked to in it, the folder goes too.
  fs::remove_all(audio);
  stage(false);
  // With sub and link.wav gone too, only the two linked files remain, so removing them empties the
  // folder.
  fs::remove_all(audio / "sub");
  fs::remove(audio / "link.wav");
  const RunResult emptied = bankkit(dir, {"show", "--force", "k.pzi"});
  ASSERT_EQ(emptied.status, 0) << emptied.err;
  EXPECT_NE(emptied.out.find("\nremoved 2 files the replaced page linked to from k.pzi_audio, and "
                             "the folder, then empty\n"),
            std::string::npos)
      << emptied.out;
  EXPECT_FALSE(fs::exists(audio));
  EXPECT_EQ(dir.listing(),
            (std::vector<std::string>{"elsewhere", "k.pzi", "k.pzi.html", "outside.wav"}));
}

// A file that cannot be removed is named, and the new page stays.
TEST(BankkitSmallItems, ShowForceKeepsTheNewPageWhenOldAudioCannotGo) {
  // The child has to run under another user id, which needs the privilege to switch; without it
  // the test is skipped.
  if (!testing_support::can_switch_user()) GTEST_SKIP() << "needs to run a child as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  dir.write("k.pzi", make_pzi({{0, 0, 64, -1, -1, 16540}}, pattern(64, 4)));
  // Made by the test's own user and not opened to others, so nobody cannot remove tone000.wav from
  // it and gets Permission denied.
  fs::create_directory(dir.path() / "k.pzi_audio");
  dir.write("k.pzi_audio/tone000.wav", std::string("old\n"));
  const std::string old_page = "<audio src=\"k.pzi_audio/tone000.wav\"></audio>";
  dir.write("k.pzi.html", old_page);
  const std::string page_path = dir.file("k.pzi.html");
  // The old page belongs to nobody, so the child may replace it.
  ASSERT_EQ(::chown(page_path.c_str(), testing_support::kNobody, testing_support::kNobody), 0);

  testing_support::RunOptions options;
  options.uid = testing_support::kNobody;
  const RunResult r =
      testing_support::run_program(BANKKIT_PATH, {"show", "--force", "k.pzi"}, dir.path(), options);
  // The failed removal is only a warning: status 0, the path with the system's error text, and no
  // "removed" line since nothing was removed.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "bankkit: warning: k.pzi_audio/tone000.wav: cannot remove it: Permission denied; the "
            "new page is written\n");
  EXPECT_EQ(r.out.find("removed"), std::string::npos) << r.out;
  EXPECT_TRUE(dir.exists("k.pzi_audio/tone000.wav"));
  const Bytes page = dir.read("k.pzi.html");
  // The page now starts with the doctype, so it is the new page and not the old one-line page.
  EXPECT_EQ(std::string(page.begin(), page.end()).rfind("<!DOCTYPE html>\n", 0), 0u);
}

}  // namespace
