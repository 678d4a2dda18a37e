// bankkit's output files: where they go (the default unpack folder), the one
// rule for output folders (the last one made by the run when it is the
// folder written into, never one above it, never a symbolic link), the mode
// of new files, and what a run does when another process changes an output
// name at the worst moment or a backup cannot be made. The races are staged
// by a preloaded library (support/interpose.cpp), never by timing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kError = "bankkit: error: ";

RunResult bankkit(const fs::path& where, const std::vector<std::string>& args,
                  const RunOptions& options = {}) {
  return run_program(BANKKIT_PATH, args, where, options);
}

// Everything below the directory, hidden files and links included: a link
// as "-> TARGET", a folder as "/", a file as its bytes (or, when long, their
// count and a checksum).
std::vector<std::pair<std::string, std::string>> snapshot(const TempDir& dir) {
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string rel = e.path().lexically_relative(dir.path()).string();
    if (e.is_symlink()) {
      all.emplace_back(rel, "-> " + fs::read_symlink(e.path()).string());
    } else if (e.is_directory()) {
      all.emplace_back(rel, "/");
    } else {
      const Bytes b = dir.read(rel);
      uint32_t sum = 0;
      for (const uint8_t byte : b) sum = sum * 31 + byte;
      all.emplace_back(rel, b.size() <= 32
                                ? std::string(b.begin(), b.end())
                                : std::to_string(b.size()) + " bytes, " + std::to_string(sum));
    }
  }
  std::sort(all.begin(), all.end());
  return all;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(BankkitOutput, TheDefaultUnpackFolderIsTheBankNameWithItsLastDotAnUnderscore) {
  struct Case {
    std::string bank;
    Bytes content;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"drums.pzi", small_bank(), "drums_pzi"},
      {"drums.P86", make_p86({{0, {1552, 40}}}, pattern(40, 2)), "drums_P86"},
      {"sub/kit.v2.ppc", make_ppc({{0, {38, 38}}}, Bytes(32, 0x11)), "sub/kit.v2_ppc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    dir.write(c.bank, c.content);
    const RunResult r = bankkit(dir.path(), {"unpack", c.bank});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" written to " + c.folder + "; there,"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::is_directory(dir.path() / c.folder));
    EXPECT_FALSE(fs::is_empty(dir.path() / c.folder));
  }
}

TEST(BankkitOutput, ABankNameThatGivesNoFolderNameIsRefusedWithNothingCreated) {
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  for (const std::string name : {"...pzi", "..pzi", ".pzi", "noext"}) {
    dir.write("a/b/" + name, small_bank());
  }
  const auto before = snapshot(dir);
  for (const std::string name : {"...pzi", "..pzi", ".pzi", "noext", "./..pzi"}) {
    SCOPED_TRACE(name);
    const RunResult r = bankkit(dir.path() / "a" / "b", {"unpack", name});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kError + name +
                         ": cannot name the output directory after this file (drums.pzi unpacks "
                         "into drums_pzi); name one with -o DIR\n");
    EXPECT_EQ(snapshot(dir), before);
  }
}

// The folder an output goes into: bankkit makes the one it writes into
// (unpack's DIR), never a missing folder above it, and never takes a
// symbolic link as the last part of a folder's path.
TEST(BankkitOutput, OutputFoldersFollowOneRule) {
  TempDir dir;
  dir.write("kit.pzi", small_bank());
  dir.write("hat.adp", pattern(64, 1));
  dir.write("tone.wav", make_wave(pattern(200, 7)));
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink("real", dir.path() / "linked");
  fs::create_directory_symlink("real", dir.path() / "kit_pzi");
  fs::create_directory_symlink("nowhere", dir.path() / "dangling");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string link = ": is a symbolic link; name the folder it points to\n";
  const std::vector<Case> cases = {
      {{"decode", "hat.adp", "deep/a/b/x.wav"},
       kError + "deep/a/b: no such directory (bankkit makes no folder for an output file)\n"},
      {{"encode", "tone.wav", "deep/x.adp"},
       kError + "deep: no such directory (bankkit makes no folder for an output file)\n"},
      {{"show", "kit.pzi", "-o", "deep/kit.html"},
       kError + "deep: no such directory (bankkit makes no folder for an output file)\n"},
      {{"unpack", "kit.pzi", "-o", "deep/er"},
       kError +
           "deep/er: cannot be created: deep does not exist (bankkit makes only the last folder "
           "of the path)\n"},
      {{"unpack", "kit.pzi", "-o", "linked"}, kError + "linked" + link},
      {{"unpack", "kit.pzi", "-o", "linked/"}, kError + "linked" + link},
      {{"unpack", "kit.pzi", "-o", "dangling"}, kError + "dangling" + link},
      {{"unpack", "kit.pzi"}, kError + "kit_pzi" + link},
      {{"decode", "hat.adp", "linked/x.wav"}, kError + "linked" + link},
      {{"show", "kit.pzi", "-o", "linked/kit.html"}, kError + "linked" + link},
  };
  const auto before = snapshot(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const RunResult r = bankkit(dir.path(), c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snapshot(dir), before);
  }
  // A link above the last part is followed, as the path says.
  fs::create_directory(dir.path() / "real" / "in");
  const RunResult through = bankkit(dir.path(), {"decode", "hat.adp", "linked/in/x.wav"});
  EXPECT_EQ(through.status, 0) << through.err;
  EXPECT_TRUE(dir.exists("real/in/x.wav"));
}

// show's audio folder (for a bank whose audio is too large to embed) is made
// by the run when it is missing, but a link there is refused like any other.
TEST(BankkitOutput, ShowRefusesALinkAsItsAudioFolder) {
  TempDir dir;
  const size_t big = 16 * 1024 * 1024 + 1;
  dir.write("big.pzi",
            make_pzi({{0, 0, static_cast<int32_t>(big), -1, -1, 16540}}, pattern(big, 9)));
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink("real", dir.path() / "big.pzi_audio");
  const RunResult r = bankkit(dir.path(), {"show", "big.pzi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kError + "big.pzi_audio: is a symbolic link; name the folder it points to\n");
  EXPECT_FALSE(dir.exists("big.pzi.html"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "real"));
}

TEST(BankkitOutput, NewFilesTakeTheirModeFromTheMask) {
  for (const int mask : {022, 077, 027}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    dir.write("kit.pzi", small_bank());
    dir.write("hat.adp", pattern(64, 1));
    RunOptions options;
    options.umask = mask;
    ASSERT_EQ(bankkit(dir.path(), {"unpack", "kit.pzi", "-o", "out"}, options).status, 0);
    ASSERT_EQ(bankkit(dir.path(), {"decode", "hat.adp", "hat.wav"}, options).status, 0);
    const auto file = static_cast<mode_t>(0666 & ~mask);
    EXPECT_EQ(mode_of(dir.file("out")), static_cast<mode_t>(0777 & ~mask));
    for (const char* name : {"out/tone000.wav", "out/tone001.wav", "out/kit.lxi", "hat.wav"}) {
      EXPECT_EQ(mode_of(dir.file(name)), file) << name;
    }
  }
}

// --- Races and failures staged by the preloaded library ---

#if defined(INTERPOSE_PATH) && !defined(__SANITIZE_ADDRESS__)
#define REQUIRE_INTERPOSER() (void)0
#else
#define INTERPOSE_PATH ""
#define REQUIRE_INTERPOSER() \
  GTEST_SKIP() << "the preloaded library is not built with the sanitizers"
#endif

RunOptions staged(std::vector<std::string> env) {
  RunOptions options;
  env.push_back(std::string("LD_PRELOAD=") + INTERPOSE_PATH);
  options.env = std::move(env);
  return options;
}

// Files the run must leave with their old content: a folder "taken" with
// every output of unpack already there.
void fill_taken(const TempDir& dir) {
  dir.write("kit.pzi", small_bank());
  fs::create_directory(dir.path() / "taken");
  dir.write("taken/tone000.wav", std::string("old tone 0"));
  dir.write("taken/tone001.wav", std::string("old tone 1"));
  dir.write("taken/kit.lxi", std::string("old list"));
}

TEST(BankkitOutputRace, ANameThatAppearsAsALinkIsNeverWrittenThrough) {
  REQUIRE_INTERPOSER();
  struct Case {
    std::vector<std::string> args;
    std::string name;  // where the link appears
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"decode", "hat.adp", "x.wav"},
       "x.wav",
       "x.wav: appeared while the run wrote it (--force replaces it); nothing was written\n"},
      {{"decode", "hat.adp", "x.wav", "--force"},
       "x.wav",
       "x.wav: appeared while the run wrote it, and is kept; nothing was written\n"},
      // The last file of the set: the two before it are taken back.
      {{"unpack", "kit.pzi", "-o", "out"},
       "kit.lxi",
       "out/kit.lxi: appeared while the run wrote it (--force replaces it); nothing was "
       "written\n"},
      {{"unpack", "kit.pzi", "-o", "out", "--force"},
       "kit.lxi",
       "out/kit.lxi: appeared while the run wrote it, and is kept; nothing was written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.back() == "--force" ? " --force" : ""));
    TempDir dir;
    dir.write("kit.pzi", small_bank());
    dir.write("hat.adp", pattern(64, 1));
    dir.write("victim", std::string("not to be written"));
    fs::create_directory(dir.path() / "out");
    const std::string at = c.args[0] == "unpack" ? "out/" + c.name : c.name;
    const std::string target = dir.file("victim");
    auto expected = snapshot(dir);
    expected.emplace_back(at, "-> " + target);
    std::sort(expected.begin(), expected.end());
    const RunResult r =
        bankkit(dir.path(), c.args, staged({"TEST_PLANT_LINK=" + c.name + "=" + target}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kError + c.err);
    EXPECT_EQ(snapshot(dir), expected);
  }
}

TEST(BankkitOutputRace, AReplacedNameIsTheLinkItselfNeverItsTarget) {
  REQUIRE_INTERPOSER();
  TempDir dir;
  fill_taken(dir);
  dir.write("victim", std::string("not to be written"));
  const RunResult r = bankkit(dir.path(), {"unpack", "kit.pzi", "-o", "taken", "--force"},
                              staged({"TEST_PLANT_LINK=tone000.wav=" + dir.file("victim")}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("victim"), text_bytes("not to be written"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "taken" / "tone000.wav")));
  EXPECT_EQ(dir.read("taken/tone000.wav").size(), 44u + 100u);
  // No backup or temporary file is left.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path() / "taken")) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kit.lxi", "kit.toml", "tone000.wav", "tone001.wav"}));
}

TEST(BankkitOutputRace, WhenABackupCannotBeMadeNothingIsReplaced) {
  REQUIRE_INTERPOSER();
  TempDir dir;
  fill_taken(dir);
  dir.write("hat.adp", pattern(64, 1));
  dir.write("hat.wav", std::string("old wave"));
  struct Case {
    std::vector<std::string> args;
    std::string fail;
    std::string err;
  };
  const std::string why =
      ": cannot keep a copy of the file it replaces until the run succeeds: Too many links; "
      "nothing was written\n";
  const std::vector<Case> cases = {
      {{"unpack", "kit.pzi", "-o", "taken", "--force"}, "*", "taken/tone000.wav" + why},
      // The last one: the backups already made are removed again.
      {{"unpack", "kit.pzi", "-o", "taken", "--force"}, "kit.lxi", "taken/kit.lxi" + why},
      {{"decode", "hat.adp", "hat.wav", "--force"}, "*", "hat.wav" + why},
  };
  const auto before = snapshot(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.fail);
    const RunResult r = bankkit(dir.path(), c.args, staged({"TEST_FAIL_LINK=" + c.fail}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kError + c.err);
    EXPECT_EQ(snapshot(dir), before);
  }
}

TEST(BankkitOutputRace, ALaterFailurePutsEveryReplacedFileBack) {
  REQUIRE_INTERPOSER();
  TempDir dir;
  fill_taken(dir);
  // tone001.wav is new: it is removed again; the others get their old bytes.
  fs::remove(dir.path() / "taken" / "tone001.wav");
  const auto before = snapshot(dir);
  const RunResult r = bankkit(dir.path(), {"unpack", "kit.pzi", "-o", "taken", "--force"},
                              staged({"TEST_FAIL_RENAME=kit.lxi:1"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kError + "taken/kit.lxi: Input/output error; nothing was written\n");
  EXPECT_EQ(snapshot(dir), before);
}

TEST(BankkitOutputRace, ARollbackSaysExactlyWhatItCouldNotPutBack) {
  REQUIRE_INTERPOSER();
  TempDir dir;
  fill_taken(dir);
  // The commit of the list fails, and so does putting tone000.wav back.
  const RunResult r = bankkit(dir.path(), {"unpack", "kit.pzi", "-o", "taken", "--force"},
                              staged({"TEST_FAIL_RENAME=kit.lxi:1,tone000.wav:2"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string start =
      kError +
      "taken/kit.lxi: Input/output error; the run could not take back everything: "
      "taken/tone000.wav was replaced and could not be put back (Input/output error); its old "
      "content is in taken/.tone000.wav.replaced-";
  ASSERT_TRUE(r.err.starts_with(start)) << r.err;
  const size_t in = r.err.find("content is in ") + 14;
  const std::string backup = r.err.substr(in, r.err.size() - 1 - in);
  EXPECT_EQ(dir.read(backup), text_bytes("old tone 0"));
  EXPECT_EQ(dir.read("taken/tone001.wav"), text_bytes("old tone 1"));
  EXPECT_EQ(dir.read("taken/kit.lxi"), text_bytes("old list"));
  EXPECT_EQ(dir.read("taken/tone000.wav").size(), 44u + 100u);
}

TEST(BankkitOutputRace, ASwappedTemporaryFileIsNeverReportedAsWritten) {
  REQUIRE_INTERPOSER();
  struct Case {
    std::vector<std::string> args;
    std::string name;    // whose hidden temporary file is swapped
    bool link;           // for a link to the victim, or for another file
    bool named = false;  // on a file system without unnamed files
    std::string err;     // after "PATH: another process put "
  };
  const std::string taken = "taken/tone000.wav: another process put ";
  const std::string tail = " in place of the file the run wrote; nothing was written\n";
  const std::vector<Case> cases = {
      {{"unpack", "kit.pzi", "-o", "taken", "--force"},
       "tone000.wav",
       true,
       false,
       taken + "a symbolic link to VICTIM" + tail},
      {{"unpack", "kit.pzi", "-o", "taken", "--force"},
       "tone000.wav",
       false,
       false,
       taken + "another file" + tail},
      {{"decode", "hat.adp", "hat.wav", "--force"},
       "hat.wav",
       true,
       false,
       "hat.wav: another process put a symbolic link to VICTIM" + tail},
      // A new name: what was swapped in is not the run's to remove.
      {{"unpack", "kit.pzi", "-o", "out"},
       "kit.lxi",
       true,
       true,
       "out/kit.lxi: another process put a symbolic link to VICTIM in place of the file the run "
       "wrote; the run could not take back everything: out/kit.lxi was changed by another "
       "process meanwhile and stays\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.name + (c.link ? " link" : " file"));
    TempDir dir;
    fill_taken(dir);
    dir.write("hat.adp", pattern(64, 1));
    dir.write("hat.wav", std::string("old wave"));
    dir.write("victim", std::string("not to be written"));
    const std::string victim = dir.file("victim");
    auto expected = snapshot(dir);
    if (c.named) {
      expected.emplace_back("out", "/");
      expected.emplace_back("out/" + c.name, "-> " + victim);
      std::sort(expected.begin(), expected.end());
    }
    std::vector<std::string> env = {"TEST_SWAP_TEMP=" + c.name + "=" + (c.link ? victim : "")};
    if (c.named) env.push_back("TEST_NO_TMPFILE=1");
    const RunResult r = bankkit(dir.path(), c.args, staged(env));
    std::string err = c.err;
    if (const size_t at = err.find("VICTIM"); at != std::string::npos) err.replace(at, 6, victim);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kError + err);
    // Replaced files are back from their backups, nothing hidden is left.
    EXPECT_EQ(snapshot(dir), expected);
  }
}

TEST(BankkitOutputRace, NewFilesHaveNoTemporaryNameToSwap) {
  REQUIRE_INTERPOSER();
  TempDir plain, staged_dir;
  for (const TempDir* d : {&plain, &staged_dir}) d->write("kit.pzi", small_bank());
  const std::vector<std::string> args = {"unpack", "kit.pzi", "-o", "out"};
  const RunResult a = bankkit(plain.path(), args);
  const RunResult b = bankkit(staged_dir.path(), args, staged({"TEST_SWAP_TEMP=kit.lxi="}));
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, a.out);
  EXPECT_EQ(snapshot(staged_dir), snapshot(plain));
}

}  // namespace
