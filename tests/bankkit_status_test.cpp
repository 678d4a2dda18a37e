// bankkit's exit statuses when the run cannot go on as planned: standard
// output that cannot be written, a reader that goes away, memory running
// out. Each ends with the documented status, a message where there is
// something to say, and nothing partial on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

// Runs a shell command line in dir (bankkit is $BANKKIT there).
RunResult shell(const TempDir& dir, const std::string& line) {
  return run_program("/bin/sh", {"-c", "BANKKIT='" BANKKIT_PATH "'; " + line}, dir.path());
}

TEST(BankkitStatus, StandardOutputThatCannotBeWrittenEndsTheRunWithStatusOne) {
  TempDir dir;
  dir.write("kit.pzi", small_bank());
  struct Case {
    const char* command;
  };
  const std::vector<Case> cases = {
      {"\"$BANKKIT\" info kit.pzi >/dev/full"},
      {"\"$BANKKIT\" info --json kit.pzi >/dev/full"},
      {"\"$BANKKIT\" --help >/dev/full"},
      {"\"$BANKKIT\" --version >/dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const RunResult r = shell(dir, c.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bankkit: error: standard output: No space left on device\n");
  }
  // A closed standard output is one that cannot be written, not a sink.
  for (const char* command : {"\"$BANKKIT\" info kit.pzi >&-", "\"$BANKKIT\" --version >&-"}) {
    SCOPED_TRACE(command);
    const RunResult r = shell(dir, command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bankkit: error: standard output: Bad file descriptor\n");
  }
}

TEST(BankkitStatus, FilesWrittenBeforeStandardOutputFailedStay) {
  TempDir dir;
  dir.write("kit.pzi", small_bank());
  const RunResult r = shell(dir, "\"$BANKKIT\" unpack kit.pzi -o out >/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bankkit: error: standard output: No space left on device\n");
  EXPECT_TRUE(dir.exists("out/tone000.wav"));
  EXPECT_TRUE(dir.exists("out/kit.lxi"));
}

TEST(BankkitStatus, AReaderThatGoesAwayEndsTheRunQuietly) {
  TempDir dir;
  dir.write("kit.pzi", small_bank());
  RunOptions options;
  options.broken_stdout = true;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", "kit.pzi"}, {"info", "--json", "kit.pzi"}}) {
    const RunResult r = run_program(BANKKIT_PATH, args, dir.path(), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
  }
}

#if defined(INTERPOSE_PATH) && !defined(__SANITIZE_ADDRESS__)
// Memory runs out at the first large allocation: a preloaded allocator
// refuses every block of 256 KiB or more, which decoding 4 MiB of ADPCM asks
// for sooner or later.
TEST(BankkitStatus, RunningOutOfMemoryEndsTheRunWithStatusOneAndNothingWritten) {
  TempDir dir;
  dir.write("big.adp", Bytes(4 << 20, 0x17));
  RunOptions options;
  options.env = {std::string("LD_PRELOAD=") + INTERPOSE_PATH, "TEST_FAIL_ALLOC_OVER=262144"};
  const RunResult r =
      run_program(BANKKIT_PATH, {"decode", "big.adp", "big.wav"}, dir.path(), options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "bankkit: error: out of memory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"big.adp"});
}
#endif

// A file size limit (ulimit -f) makes the write past it fail; it never
// ends the run by its signal, and nothing of the run stays behind.
TEST(BankkitStatus, AFileSizeLimitIsAnOrdinaryWriteFailure) {
  struct Case {
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {{"build", "kit", "-o", "new.pzi"}},  {{"build", "kit", "-o", "kit.pzi", "--force"}},
      {{"encode", "long.wav", "long.adp"}}, {{"encode", "long.wav", "long.adp", "--force"}},
      {{"convert", "kit.pzi", "kit.ppc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.back() == "--force" ? " --force" : ""));
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "kit");
    dir.write("kit/00kick.pc8", pattern(6000, 1));
    dir.write("kit/01hat.pc8", pattern(3000, 2));
    dir.write("long.wav", make_wave(pattern(30000, 3), {.rate = 8000}));
    dir.write("kit.pzi", make_pzi({{0, 0, 9000, -1, -1, 16540}}, pattern(9000, 4)));
    if (c.args.back() == "--force") {
      dir.write("kit.pzi", std::string("old bank"));
      dir.write("long.adp", std::string("old adpcm"));
    }
    const auto before = dir.listing();
    const Bytes old_bank = dir.read("kit.pzi");
    RunOptions options;
    options.file_size_limit = 4096;
    const RunResult r = run_program(BANKKIT_PATH, c.args, dir.path(), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(dir.listing(), before);
    EXPECT_EQ(dir.read("kit.pzi"), old_bank);
  }
}

}  // namespace
