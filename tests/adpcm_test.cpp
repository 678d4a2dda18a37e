// Unit tests of the banks' ADPCM: the decoder against hand-computed values,
// the encoders' quality, padding and sizes, and the SNR helper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "formats/adpcm.h"

namespace {

using Samples = std::vector<int16_t>;

// ---------------------------------------------------------------------------
// Decoder

struct DecodeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  Samples samples;
  int32_t final_step;
};

// Worked by hand from value 0, step 127: d = ((2m + 1) * step) / 8, then
// step = step * F[m] / 64 with F = 57, 57, 57, 57, 77, 102, 128, 153.
const DecodeCase kDecodeCases[] = {
    // 0: d = 127/8 = 15, x = 15, step 127*57/64 = 113 -> clamped up to 127.
    // 8: d = 15 downwards, x = 0, step again 127.
    {"HighNibbleFirst", {0x08}, {15, 0}, 127},
    // 8 first: x = -15; then 0: x = 0.
    {"SignBit", {0x80}, {-15, 0}, 127},
    // C (down, m 4): d = 9*127/8 = 142, x = -142 (the magnitude is divided,
    // not the signed value), step 127*77/64 = 152;
    // 0: d = 152/8 = 19, x = -123, step 152*57/64 = 135.
    {"DownRoundsTheMagnitude", {0xC0}, {-142, -123}, 135},
    // 4: d 142, x 142, step 152.   5: d 11*152/8 = 209, x 351, step 152*102/64 = 242.
    // 6: d 13*242/8 = 393, x 744, step 484.   3: d 7*484/8 = 423, x 1167, step 431.
    // A: d 5*431/8 = 269, x 898, step 383.   9: d 3*383/8 = 143, x 755, step 341.
    {"EveryMagnitudeScale", {0x45, 0x63, 0xA9}, {142, 351, 744, 1167, 898, 755}, 341},
    // 7 repeated: steps 303, 724, 1730, 4135, 9885, 23631, then 24576 (the
    // upper clamp of 56492); values 238, 806, 2163, 5406, 13159, 31693, then
    // 76001 clamped to 32767, and 32767 + 46080 clamped again.
    // F: 32767 - 46080 = -13313; F: -59393 clamped to -32768.
    {"ClampsValueAndStep",
     {0x77, 0x77, 0x77, 0x77, 0xFF},
     {238, 806, 2163, 5406, 13159, 31693, 32767, 32767, -13313, -32768},
     24576},
    {"Empty", {}, {}, 127},
};

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTheHandComputedSamples) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(formats::decode_adpcm(c.bytes), c.samples);

  // The step function gives the same samples and leaves the final state.
  formats::AdpcmState state;
  Samples stepped;
  for (const uint8_t byte : c.bytes) {
    stepped.push_back(formats::adpcm_decode_code(state, byte >> 4));
    stepped.push_back(formats::adpcm_decode_code(state, byte & 15));
  }
  EXPECT_EQ(stepped, c.samples);
  EXPECT_EQ(state.step, c.final_step);
  if (!c.samples.empty()) {
    EXPECT_EQ(state.value, c.samples.back());
  }
}

INSTANTIATE_TEST_SUITE_P(Adpcm, DecodeTable, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(AdpcmDecode, UsesOnlyTheLowFourBitsOfACode) {
  formats::AdpcmState a;
  formats::AdpcmState b;
  EXPECT_EQ(formats::adpcm_decode_code(a, 0xF7), formats::adpcm_decode_code(b, 0x07));
  EXPECT_EQ(a, b);
}

// ---------------------------------------------------------------------------
// Test signals: one second at 16 kHz unless said otherwise.

int16_t clip(double v) {
  return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
}

Samples sweep() {  // 50 Hz to 7 kHz, exponential
  Samples s(16000);
  double phase = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    phase += 2 * M_PI * 50 * std::pow(140.0, static_cast<double>(i) / 16000) / 16000;
    s[i] = clip(8000 * std::sin(phase));
  }
  return s;
}

Samples noise() {  // low-passed white noise from a fixed generator
  Samples s(16000);
  uint32_t x = 12345;
  double y = 0;
  for (int16_t& v : s) {
    x = x * 1664525u + 1013904223u;
    y = 0.9 * y + 0.4 * ((x >> 8) / double(1 << 24) * 2 - 1);
    v = clip(12000 * y);
  }
  return s;
}

Samples kick() {  // two decaying 60 Hz hits near full scale
  Samples s(16000);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i % 8000) / 16000;
    s[i] = clip(30000 * std::exp(-t / 0.08) * std::sin(2 * M_PI * 60 * t));
  }
  return s;
}

Samples chord() {  // a decaying major triad
  Samples s(16000);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    double v = 0;
    for (const double f : {261.6, 329.6, 392.0})
      v += 7000 * std::exp(-t / 0.4) * std::sin(2 * M_PI * f * t);
    s[i] = clip(v);
  }
  return s;
}

Samples square() {  // rail to rail, 100 Hz, a quarter second
  Samples s(4000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = (i / 80) % 2 ? 32767 : -32768;
  return s;
}

struct Signal {
  const char* name;
  Samples (*make)();
  double greedy_floor;  // dB
  double search_floor;  // dB, at the default width
};

// Floors about a dB under what the encoders reach.
const Signal kSignals[] = {
    {"Sweep", sweep, 22.0, 23.0}, {"Noise", noise, 25.0, 26.0}, {"Kick", kick, 50.5, 52.5},
    {"Chord", chord, 32.0, 36.5}, {"Square", square, 5.5, 8.5},
};

double round_trip(const Samples& s, int width) {
  const std::vector<uint8_t> bytes =
      width == 0 ? formats::encode_adpcm_greedy(s) : formats::encode_adpcm(s, width);
  return formats::snr_db(s, formats::decode_adpcm(bytes));
}

class EncodeSignals : public testing::TestWithParam<Signal> {};

TEST_P(EncodeSignals, ReachTheirFloors) {
  const Samples s = GetParam().make();
  EXPECT_GE(round_trip(s, 0), GetParam().greedy_floor);
  EXPECT_GE(round_trip(s, formats::kDefaultSearch), GetParam().search_floor);
}

TEST_P(EncodeSignals, SearchNeverEndsWorseThanGreedyAndWiderNeverWorseThanNarrower) {
  const Samples s = GetParam().make();
  const double greedy = round_trip(s, 0);
  double narrower = -std::numeric_limits<double>::infinity();
  for (const int width : {1, 2, 4, 8, 16, 32, 64}) {
    const double snr = round_trip(s, width);
    EXPECT_GE(snr, greedy - 0.05) << "width " << width;
    EXPECT_GE(snr, narrower - 0.05) << "width " << width;
    narrower = snr;
  }
}

INSTANTIATE_TEST_SUITE_P(Adpcm, EncodeSignals, testing::ValuesIn(kSignals),
                         [](const testing::TestParamInfo<Signal>& info) {
                           return std::string(info.param.name);
                         });

TEST(AdpcmEncode, SilenceStaysNearZero) {
  const Samples zeros(1000, 0);
  for (const int width : {0, 1, formats::kDefaultSearch, 64}) {
    const Samples out = formats::decode_adpcm(width == 0 ? formats::encode_adpcm_greedy(zeros)
                                                         : formats::encode_adpcm(zeros, width));
    ASSERT_EQ(out.size(), 1024u);
    double energy = 0;
    for (const int16_t v : out) {
      EXPECT_LE(std::abs(v), 32) << "width " << width;  // two of the smallest moves
      energy += double(v) * v;
    }
    EXPECT_LE(std::sqrt(energy / out.size()), 11.0)
        << "width " << width;  // the smallest move is 15
  }
}

TEST(AdpcmEncode, OutputIsWholeBlocks) {
  for (const size_t n : {0, 1, 63, 64, 65, 1000}) {
    const Samples s(n, 1000);
    const size_t expected = (n + 63) / 64 * 32;
    EXPECT_EQ(formats::adpcm_encoded_size(n), expected) << n;
    EXPECT_EQ(formats::encode_adpcm(s).size(), expected) << n;
    EXPECT_EQ(formats::encode_adpcm(s, 1).size(), expected) << n;
    EXPECT_EQ(formats::encode_adpcm_greedy(s).size(), expected) << n;
  }
}

TEST(AdpcmEncode, PaddingHoldsTheLastLevel) {
  // A ramp up to 12000 that ends after 70 samples: 58 samples of padding.
  Samples s(70);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(std::min<size_t>(12000, 400 * i));
  for (const int width : {0, 1, formats::kDefaultSearch}) {
    const Samples out = formats::decode_adpcm(width == 0 ? formats::encode_adpcm_greedy(s)
                                                         : formats::encode_adpcm(s, width));
    ASSERT_EQ(out.size(), 128u);
    for (size_t i = s.size(); i < out.size(); ++i)
      EXPECT_LE(std::abs(out[i] - 12000), 32) << "width " << width << " at " << i;
  }
}

TEST(AdpcmEncode, WidthsOutsideTheRangeAreClamped) {
  const Samples s = chord();
  const Samples part(s.begin(), s.begin() + 2000);
  EXPECT_EQ(formats::encode_adpcm(part, 0), formats::encode_adpcm(part, 1));
  EXPECT_EQ(formats::encode_adpcm(part, -5), formats::encode_adpcm(part, 1));
  EXPECT_EQ(formats::encode_adpcm(part, formats::kMaxSearch + 1),
            formats::encode_adpcm(part, formats::kMaxSearch));
}

TEST(AdpcmEncode, LongInputsCommitAcrossChunks) {
  // Long enough for the decisions to be committed in several chunks.
  Samples s;
  for (int i = 0; i < 6; ++i) {
    const Samples part = i % 2 ? noise() : sweep();
    s.insert(s.end(), part.begin(), part.end());
  }
  const double greedy = round_trip(s, 0);
  const double searched = round_trip(s, 8);
  EXPECT_GE(searched, greedy + 0.5);
}

TEST(AdpcmEncode, InputInBlocksGivesTheSameBytesAsWhole) {
  // Long enough to commit several times; cut at every kind of place: single
  // samples, odd sizes, a block boundary, empty pushes.
  Samples s;
  for (int i = 0; i < 4; ++i) {
    const Samples part = i % 2 ? noise() : sweep();
    s.insert(s.end(), part.begin(), part.end());
  }
  s.resize(s.size() - 17);  // an end inside a block
  for (const int width : {1, formats::kDefaultSearch}) {
    const std::vector<uint8_t> whole = formats::encode_adpcm(s, width);
    for (const size_t cut : {size_t{1}, size_t{2}, size_t{3}, size_t{63}, size_t{4097}}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", blocks of " << cut);
      formats::AdpcmEncoder encoder(width);
      std::vector<uint8_t> out;
      size_t at = 0;
      while (at < s.size()) {
        const size_t n = std::min(cut, s.size() - at);
        encoder.push(std::span<const int16_t>(s.data() + at, n), out);
        encoder.push({}, out);
        at += n;
        // What is out is settled: a prefix of the whole.
        ASSERT_LE(out.size(), whole.size());
      }
      EXPECT_EQ(encoder.samples(), s.size());
      EXPECT_LT(out.size(), whole.size());  // the search holds its last decisions
      encoder.finish(out);
      EXPECT_EQ(out, whole);
    }
  }
  // No input: no bytes, as a whole encode.
  formats::AdpcmEncoder empty;
  std::vector<uint8_t> out;
  empty.finish(out);
  EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------------------
// SNR helper

TEST(SnrDb, Cases) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Samples reference, decoded;
    double expected;
  };
  const Case cases[] = {
      {{100, -100}, {90, -90}, 20.0},              // signal 20000, noise 200
      {{100, -100}, {100}, 10 * std::log10(2.0)},  // a missing sample counts as 0
      {{100, -100, 50}, {100, -100, 50, 7}, inf},  // extra decoded samples are ignored
      {{0, 0}, {0, 0}, inf},
      {{0, 0}, {0, 1}, -inf},
  };
  for (const Case& c : cases) {
    const double snr = formats::snr_db(c.reference, c.decoded);
    if (std::isinf(c.expected)) {
      EXPECT_EQ(snr, c.expected);
    } else {
      EXPECT_NEAR(snr, c.expected, 1e-9);
    }
  }
}

TEST(SnrDb, TheMeterSampleBySampleEqualsTheWhole) {
  const Samples s = noise();
  Samples d = s;
  for (size_t i = 0; i < d.size(); i += 7) d[i] = static_cast<int16_t>(d[i] / 2);
  formats::SnrMeter meter;
  for (size_t i = 0; i < s.size(); ++i) meter.take(s[i], d[i]);
  EXPECT_EQ(meter.db(), formats::snr_db(s, d));
  EXPECT_EQ(formats::SnrMeter().db(), std::numeric_limits<double>::infinity());
}

}  // namespace
