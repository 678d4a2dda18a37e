// bankkit's exit statuses when the run cannot go on as planned: standard
// output that cannot be written, a reader that goes away, memory running
// out. Each ends with the documented status, a message where there is
// something to say, and nothing partial on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

// A PZI bank of two tones, for commands that print something about it.
Bytes small_bank() {
  return make_pzi({{0, 0, 100, -1, -1, 16540}, {1, 100, 60, 0, 59, 8000}}, pattern(160, 3));
}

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

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZERS() \
  GTEST_SKIP() << "an address-space limit and the sanitizers do not mix"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

TEST(BankkitStatus, RunningOutOfMemoryEndsTheRunWithStatusOneAndNothingWritten) {
  SKIP_UNDER_SANITIZERS();
  TempDir dir;
  // A raw ADPCM file far larger than the address space the run may use.
  const RunResult made = shell(dir, "truncate -s 768M big.adp");
  ASSERT_EQ(made.status, 0) << made.err;
  const RunResult r = shell(dir, "ulimit -v 400000; exec \"$BANKKIT\" decode big.adp big.wav");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "bankkit: error: out of memory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"big.adp"});
}

}  // namespace
