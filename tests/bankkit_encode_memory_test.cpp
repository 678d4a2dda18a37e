// bankkit encode works a block at a time: a long source and a source at
// 1 Hz (each sample becomes 16,000) are encoded within 64 MiB of the
// program's own baseline (the peak of `bankkit --version`), into the bytes
// the whole-input encoder makes, and with standard error no terminal
// nothing is said of progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/adpcm.h"
#include "formats/wave.h"
#include "support.h"

namespace {

using testing_support::bankkit_run;
using testing_support::Bytes;
using testing_support::RunResult;
using testing_support::TempDir;

using testing_support::kMeasuresMemory;

using testing_support::kBankkitMemoryBoundKib;

// A 16-bit WAVE file of `frames` silent frames, a hole but for its header.
void write_silent_wave(const TempDir& dir, const std::string& name, uint32_t rate,
                       uint16_t channels, uint32_t frames) {
  const uint32_t data = frames * channels * 2;
  dir.write(name, formats::make_wave_header(rate, channels, 16, data));
  std::filesystem::resize_file(dir.path() / name, uintmax_t{44} + data);
}

TEST(BankkitEncodeMemory, ALongSourceIsEncodedWithinTheBound) {
  if (!kMeasuresMemory) GTEST_SKIP() << "a resource bound, not judged under the sanitizers";
  const long baseline = testing_support::bankkit_baseline_kib();
  const TempDir dir;
  // 16 Mi stereo frames at 48 kHz (64 MiB of samples, twice that as the
  // floats a whole read would hold) become 5,592,405 samples at 16 kHz.
  write_silent_wave(dir, "long.wav", 48000, 2, 16 * 1024 * 1024);
  const RunResult r = bankkit_run(dir, {"encode", "--search", "1", "long.wav", "long.adp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "read long.wav: WAVE, 16-bit, 2 channels at 48000 Hz, 16777216 samples (349.525 s)\n"
            "  mixed 2 channels to mono, resampled from 48000 Hz to 16000 Hz\n"
            "wrote long.adp (2796224 bytes): 5592405 samples (349.525 s) at 16000 Hz, "
            "search 1\n");
  EXPECT_EQ(r.err,
            "bankkit: warning: long.wav: no SNR: the input is silent (every sample is 0): there "
            "is no sound to measure the encoder's noise against\n"
            "bankkit: warning: long.adp: 2796224 bytes are more than a PPC bank holds (259872)\n");
  EXPECT_LT(r.peak_rss_kib, baseline + kBankkitMemoryBoundKib);
  EXPECT_EQ(dir.read("long.adp"), formats::encode_adpcm(std::vector<int16_t>(5592405, 0), 1));
}

// `n` samples of a sine at 1 Hz.
void write_slow_wave(const TempDir& dir, const std::string& name, int n) {
  Bytes samples;
  for (int i = 0; i < n; ++i) {
    const auto v =
        static_cast<uint16_t>(static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.7))));
    samples.push_back(static_cast<uint8_t>(v & 0xFF));
    samples.push_back(static_cast<uint8_t>(v >> 8));
  }
  Bytes file = formats::make_wave_header(1, 1, 16, static_cast<uint32_t>(samples.size()));
  file.insert(file.end(), samples.begin(), samples.end());
  dir.write(name, file);
}

TEST(BankkitEncodeMemory, ASourceAtOneHertzIsEncodedWithinTheBound) {
  if (!kMeasuresMemory) GTEST_SKIP() << "a resource bound, not judged under the sanitizers";
  const long baseline = testing_support::bankkit_baseline_kib();
  const TempDir dir;
  // 3,000 samples at 1 Hz become 48,000,000 at 16 kHz: 24 MB of ADPCM,
  // and ten times the bound as whole-input floats and samples.
  write_slow_wave(dir, "slow.wav", 3000);
  const RunResult r = bankkit_run(dir, {"encode", "--search", "1", "slow.wav", "slow.adp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(
      "read slow.wav: WAVE, 16-bit, 1 channel at 1 Hz, 3000 samples (3000.000 s)\n"
      "  resampled from 1 Hz to 16000 Hz\n"
      "wrote slow.adp (24000000 bytes): 48000000 samples (3000.000 s) at 16000 Hz, search 1, "
      "SNR "))
      << r.out;
  EXPECT_EQ(r.err,
            "bankkit: warning: slow.adp: 24000000 bytes are more than a PPC bank holds "
            "(259872)\n");
  EXPECT_LT(r.peak_rss_kib, baseline + kBankkitMemoryBoundKib);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "slow.adp"), uintmax_t{24000000});
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"slow.adp", "slow.wav"}));
}

// On a terminal, work that takes over a second says how far it is: lines
// drawn over each other, the share growing, each stage ended with 100% on a
// line of its own before any warning.
TEST(BankkitEncodeMemory, ShowsHowFarItIsOnATerminal) {
  const TempDir dir;
  write_slow_wave(dir, "slow.wav", 3000);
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
