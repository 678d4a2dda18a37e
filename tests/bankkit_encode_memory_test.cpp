// bankkit encode works a block at a time (bankkit_memory_test.cpp holds a
// long source and a source at 1 Hz within the memory bound, and quiet off a
// terminal): on a terminal it says how far it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;

// On a terminal, work that takes over a second says how far it is: lines
// drawn over each other, the share growing, each stage ended with 100% on a
// line of its own before any warning.
TEST(BankkitEncodeMemory, ShowsHowFarItIsOnATerminal) {
  const TempDir dir;
  dir.write("slow.wav", testing_support::sine_wave_at_1hz(3000));
  const auto start = std::chrono::steady_clock::now();
  RunResult r;
  try {
    r = testing_support::run_program(BANKKIT_PATH,
                                     {"encode", "--search", "1", "slow.wav", "slow.adp"},
                                     dir.path(), {.stderr_terminal = true});
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()) == "no terminal") GTEST_SKIP() << "this machine has no terminals";
    throw;
  }
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string warning =
      "bankkit: warning: slow.adp: 24000000 bytes are more than a PPC bank holds (259872)\n";
  ASSERT_TRUE(r.err.ends_with(warning)) << r.err;
  const std::string progress = r.err.substr(0, r.err.size() - warning.size());
  // Every line drawn: "\rbankkit: STAGE: N%", blanks after a shorter one,
  // and "\n" after a stage's last.
  const std::regex line(R"(\rbankkit: (encoding slow\.wav|writing slow\.adp): (\d+)%( *)(\n?))");
  std::map<std::string, std::vector<int>> shares;
  std::map<std::string, bool> ended;
  auto at = progress.cbegin();
  for (std::smatch m;
       std::regex_search(at, progress.cend(), m, line, std::regex_constants::match_continuous);
       at = m[0].second) {
    ASSERT_FALSE(ended[m[1]]) << "drawn after its end: " << progress;
    shares[m[1]].push_back(std::stoi(m[2]));
    ended[m[1]] = m[4].length() == 1;
  }
  EXPECT_EQ(at, progress.cend()) << "not a progress line: " << std::string(at, progress.cend());
  for (const auto& [stage, p] : shares) {
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << stage;
    EXPECT_EQ(p.back(), 100) << stage;
    EXPECT_TRUE(ended[stage]) << stage;
  }
  // The encode takes seconds here; on a machine fast enough to end it
  // within the quiet second nothing is shown, which is right too.
  if (took > std::chrono::seconds(2)) {
    EXPECT_EQ(shares.count("encoding slow.wav"), 1u) << r.err;
    EXPECT_GE(shares["encoding slow.wav"].size(), 2u) << r.err;
  }
}

}  // namespace
