// bankkit decode works a block at a time (bankkit_memory_test.cpp holds a
// large input within the memory bound): blocks join without a seam into
// exactly the WAVE file the whole decode makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/adpcm.h"
#include "support.h"

namespace {

using testing_support::bankkit_run;
using testing_support::Bytes;
using testing_support::RunResult;
using testing_support::TempDir;

constexpr int64_t kMiB = 1024 * 1024;

// The 16-bit samples of `adpcm`, as a whole WAVE file at `rate`.
Bytes whole_wave(const Bytes& adpcm, uint32_t rate) {
  return testing_support::pcm_wave(rate, 1, 16,
                                   testing_support::le16(formats::decode_adpcm(adpcm)));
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
