// bankkit decode works a block at a time: a large raw ADPCM input is
// decoded within 64 MiB of the program's own baseline (the peak of
// `bankkit --version`), into exactly the WAVE file the whole decode makes,
// and with standard error no terminal nothing is said of progress.
#include <gtest/gtest.h>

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
constexpr int64_t kMiB = 1024 * 1024;

// The 16-bit samples of `adpcm`, as a whole WAVE file at `rate`.
Bytes whole_wave(const Bytes& adpcm, uint32_t rate) {
  const std::vector<int16_t> samples = formats::decode_adpcm(adpcm);
  Bytes file = formats::make_wave_header(rate, 1, 16, static_cast<uint32_t>(samples.size() * 2));
  for (const int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    file.push_back(static_cast<uint8_t>(u & 0xFF));
    file.push_back(static_cast<uint8_t>(u >> 8));
  }
  return file;
}

// 64 MiB of raw ADPCM decode to 256 MiB of WAVE: far past the bound if
// any of it were held whole. A hole but for its first and last bytes.
TEST(BankkitDecodeMemory, ALargeInputIsDecodedWithinTheBoundAndSaysNothingOffATerminal) {
  if (!kMeasuresMemory) GTEST_SKIP() << "a resource bound, not judged under the sanitizers";
  const long baseline = testing_support::bankkit_baseline_kib();
  const TempDir dir;
  constexpr int64_t kSize = 64 * kMiB;
  const Bytes head = {0x17, 0x80, 0x3C, 0xF1, 0x08, 0x7F};
  dir.write("big.adpcm", head);
  std::filesystem::resize_file(dir.path() / "big.adpcm", static_cast<uintmax_t>(kSize));
  const RunResult r = bankkit_run(dir, {"decode", "big.adpcm", "big.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "decoded big.adpcm (67108864 bytes)\n"
            "wrote big.wav (268435500 bytes): 134217728 samples (8388.608 s), 16-bit mono at "
            "16000 Hz\n");
  if (kMeasuresMemory) {
    EXPECT_LT(r.peak_rss_kib, baseline + kBankkitMemoryBoundKib);
  }
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "big.wav"), uintmax_t{268435500});
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"big.adpcm", "big.wav"}));
}

// Blocks join without a seam: inputs around the block size (1 MiB of
// bytes) and odd sizes decode to the bytes of one whole decode.
TEST(BankkitDecodeMemory, BlocksJoinIntoTheWholeDecode) {
  for (const int64_t size : {int64_t{1}, int64_t{33}, kMiB - 1, kMiB, kMiB + 17, 2 * kMiB + 5}) {
    SCOPED_TRACE(size);
    const TempDir dir;
    Bytes adpcm(static_cast<size_t>(size));
    uint32_t x = 12345;
    for (uint8_t& b : adpcm) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 23);
    }
    dir.write("in.raw", adpcm);
    const RunResult r = bankkit_run(dir, {"decode", "in.raw", "out.wav", "--rate", "8000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out.wav"), whole_wave(adpcm, 8000));
  }
}

}  // namespace
