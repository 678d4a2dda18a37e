// The fixtures of tests/support that other tests take on trust: the WAVE
// files they build are what the programs' own reader finds in them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support.h"

namespace {

using testing_support::Bytes;
using Samples = std::vector<int16_t>;

TEST(SupportFixtures, MakesWaveFilesOf16And8Bits) {
  const Samples s = {0, 256, -256, 32767, -32768, 12800};
  for (const bool eight : {false, true}) {
    SCOPED_TRACE(eight);
    const Bytes file = testing_support::make_wave_file(s, 22050, eight);
    const testing_support::WaveFacts w = testing_support::read_wave(file);
    EXPECT_EQ(w.format.format_tag, 1);
    EXPECT_EQ(w.format.channels, 1);
    EXPECT_EQ(w.format.sample_rate, 22050u);
    EXPECT_EQ(w.format.bits_per_sample, eight ? 16 - 8 : 16);
    const Samples eight_bit = {0, 256, -256, 32512, -32768, 12800};  // the high bytes
    EXPECT_EQ(w.samples, eight ? eight_bit : s);
  }
  const Bytes empty = testing_support::make_wave_file({}, 16000, false);
  ASSERT_EQ(empty.size(), 44u);  // the header, with an empty data chunk last
  EXPECT_EQ(testing_support::slice(empty, 36, 8),
            testing_support::concat({testing_support::text_bytes("data"), Bytes(4, 0)}));
}

}  // namespace
