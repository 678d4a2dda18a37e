// bankkit encode works a block at a time: a long source and a source at
// 1 Hz (each sample becomes 16,000) are encoded within 64 MiB of the
// program's own baseline (the peak of `bankkit --version`), into the bytes
// the whole-input encoder makes, and with standard error no terminal
// nothing is said of progress.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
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

TEST(BankkitEncodeMemory, ASourceAtOneHertzIsEncodedWithinTheBound) {
  if (!kMeasuresMemory) GTEST_SKIP() << "a resource bound, not judged under the sanitizers";
  const long baseline = testing_support::bankkit_baseline_kib();
  const TempDir dir;
  // 3,000 samples at 1 Hz become 48,000,000 at 16 kHz: 24 MB of ADPCM,
  // and ten times the bound as whole-input floats and samples.
  Bytes samples;
  for (int i = 0; i < 3000; ++i) {
    const auto v =
        static_cast<uint16_t>(static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.7))));
    samples.push_back(static_cast<uint8_t>(v & 0xFF));
    samples.push_back(static_cast<uint8_t>(v >> 8));
  }
  Bytes file = formats::make_wave_header(1, 1, 16, static_cast<uint32_t>(samples.size()));
  file.insert(file.end(), samples.begin(), samples.end());
  dir.write("slow.wav", file);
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

}  // namespace
