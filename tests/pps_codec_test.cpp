// Unit tests of the PPS codec: the encoder's margin over the linear mapping
// on test sounds at several levels, the map it reports, a fixed gain, the
// measure against hand-computed values, and the packing of levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "formats/pps.h"
#include "formats/pps_codec.h"

namespace {

using Sound = std::vector<float>;
using Levels = std::vector<uint8_t>;

constexpr double kRate = 16000.0;
constexpr size_t kTone = 8000;  // 0.5 s

enum class Kind { Sine, Kick, NoiseBurst, Noise };

// White noise in -1..1 from a fixed seed.
double white(std::mt19937& rng) { return rng() / 4294967296.0 * 2.0 - 1.0; }

// A test sound of 0.5 s at 16 kHz whose peak is `peak_db` dBFS.
Sound make(Kind kind, double peak_db) {
  std::vector<double> x(kTone);
  std::mt19937 rng(12345);
  double phase = 0.0;
  for (size_t i = 0; i < kTone; ++i) {
    const double t = static_cast<double>(i) / kRate;
    switch (kind) {
      case Kind::Sine:
        x[i] = std::sin(2 * std::numbers::pi * 440.0 * t);
        break;
      case Kind::Kick:  // 150 Hz falling to 50 Hz, dying away
        x[i] = std::sin(phase) * std::exp(-t / 0.12);
        phase += 2 * std::numbers::pi * (50.0 + 100.0 * std::exp(-t / 0.05)) / kRate;
        break;
      case Kind::NoiseBurst:
        x[i] = white(rng) * std::exp(-t / 0.1);
        break;
      case Kind::Noise:
        x[i] = white(rng);
        break;
    }
  }
  double peak = 0.0;
  for (const double v : x) peak = std::max(peak, std::fabs(v));
  const double scale = std::pow(10.0, peak_db / 20.0) / peak;
  Sound out(kTone);
  for (size_t i = 0; i < kTone; ++i) out[i] = static_cast<float>(x[i] * scale);
  return out;
}

Sound negated(Sound s) {
  for (float& v : s) v = -v;
  return s;
}

// ---------------------------------------------------------------------------
// The encoder against the linear mapping

struct SignalCase {
  const char* name;
  Kind kind;
  double peak_db;
  double margin_db;  // least gain over linear
};

const SignalCase kSignalCases[] = {
    {"Sine", Kind::Sine, 0.0, 6.0},
    {"Kick", Kind::Kick, 0.0, 6.0},
    {"NoiseBurst", Kind::NoiseBurst, 0.0, 6.0},
    {"Noise", Kind::Noise, 0.0, 4.0},
    {"SineMinus12", Kind::Sine, -12.0, 0.0},
    {"KickMinus12", Kind::Kick, -12.0, 0.0},
    {"NoiseBurstMinus12", Kind::NoiseBurst, -12.0, 0.0},
    {"NoiseMinus12", Kind::Noise, -12.0, 0.0},
    {"SineMinus20", Kind::Sine, -20.0, 0.0},
    {"KickMinus20", Kind::Kick, -20.0, 0.0},
    {"NoiseBurstMinus20", Kind::NoiseBurst, -20.0, 0.0},
    {"NoiseMinus20", Kind::Noise, -20.0, 0.0},
};

class SignalTable : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalTable, BeatsLinearByTheMargin) {
  const SignalCase& c = GetParam();
  const Sound sound = make(c.kind, c.peak_db);
  const double linear = formats::pps_snr_db(sound, formats::pps_linear_levels(sound));
  const formats::PpsEncoded e = formats::encode_pps(sound);
  EXPECT_GE(e.snr_db, linear + c.margin_db) << "linear " << linear;
}

TEST_P(SignalTable, ReportsTheMeasureOfItsLevels) {
  const Sound sound = make(GetParam().kind, GetParam().peak_db);
  const formats::PpsEncoded e = formats::encode_pps(sound);
  ASSERT_EQ(e.levels.size(), sound.size());
  EXPECT_TRUE(std::all_of(e.levels.begin(), e.levels.end(), [](uint8_t l) { return l < 16; }));
  EXPECT_DOUBLE_EQ(e.snr_db, formats::pps_snr_db(sound, e.levels));
  EXPECT_EQ(e.rest, formats::pps_level_for(e.offset));
}

INSTANTIATE_TEST_SUITE_P(Pps, SignalTable, testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The gain and offset reported are the map the levels play, in the
// sound's own terms: silence (0) at the offset, even on a sound whose mean
// is far from 0.
TEST(PpsEncode, ReportsTheMapItsLevelsPlay) {
  Sound sound = make(Kind::Sine, -6.0);
  for (float& v : sound) v += 0.4f;
  for (const std::optional<double> gain : {std::optional<double>{}, std::optional<double>{0.2}}) {
    const formats::PpsEncoded e = formats::encode_pps(sound, gain);
    size_t same = 0;
    for (size_t i = 0; i < sound.size(); ++i) {
      same += e.levels[i] == formats::pps_level_for(e.offset + e.gain * sound[i]);
    }
    // Samples on the edge between two levels may round either way.
    EXPECT_GE(same, sound.size() * 99 / 100) << (gain ? "fixed" : "free");
  }
}

TEST(PpsEncode, HonoursAFixedGain) {
  const Sound sound = make(Kind::Kick, 0.0);
  const formats::PpsEncoded free = formats::encode_pps(sound);
  for (const double gain : {free.gain, 0.3, 0.05, -0.3}) {
    const formats::PpsEncoded e = formats::encode_pps(sound, gain);
    EXPECT_EQ(e.gain, gain);
    EXPECT_EQ(e.levels.size(), sound.size());
    EXPECT_DOUBLE_EQ(e.snr_db, formats::pps_snr_db(sound, e.levels));
  }
  // Given the gain it would choose, only the offset is left to find, and
  // the search over it finds as good a one.
  EXPECT_GE(formats::encode_pps(sound, free.gain).snr_db, free.snr_db - 0.05);
}

// The scale is finer at its bottom than at its top, so a sound whose two
// sides differ can measure better played upside down; the encoder then
// does so, and measures the same whichever way up the sound comes.
TEST(PpsEncode, PlaysASoundTheBetterWayUp) {
  Sound lopsided(kTone);
  for (size_t i = 0; i < kTone; ++i) {
    const double v = std::sin(2 * std::numbers::pi * 220.0 * static_cast<double>(i) / kRate);
    lopsided[i] = static_cast<float>(v > 0 ? v : 0.2 * v);
  }
  const formats::PpsEncoded up = formats::encode_pps(lopsided);
  const formats::PpsEncoded down = formats::encode_pps(negated(lopsided));
  EXPECT_NEAR(up.snr_db, down.snr_db, 0.01);
  EXPECT_LT(up.gain * down.gain, 0.0);
}

TEST(PpsEncode, IsDeterministic) {
  const Sound sound = make(Kind::NoiseBurst, 0.0);
  for (const std::optional<double> gain : {std::optional<double>{}, std::optional<double>{0.1}}) {
    const formats::PpsEncoded a = formats::encode_pps(sound, gain);
    const formats::PpsEncoded b = formats::encode_pps(sound, gain);
    EXPECT_EQ(a.levels, b.levels);
    EXPECT_EQ(a.gain, b.gain);
    EXPECT_EQ(a.offset, b.offset);
  }
}

TEST(PpsEncode, SilenceAndNothing) {
  const formats::PpsEncoded empty = formats::encode_pps({});
  EXPECT_TRUE(empty.levels.empty());
  EXPECT_EQ(empty.snr_db, 0.0);

  const Sound constant(100, 0.25f);
  const formats::PpsEncoded flat = formats::encode_pps(constant);
  ASSERT_EQ(flat.levels.size(), constant.size());
  EXPECT_TRUE(std::all_of(flat.levels.begin(), flat.levels.end(),
                          [&](uint8_t l) { return l == flat.levels.front(); }));
  EXPECT_EQ(flat.snr_db, 0.0);
  EXPECT_LT(flat.rest, 16);
}

// ---------------------------------------------------------------------------
// The linear mapping and the measure

TEST(PpsLinear, RoundsAndClamps) {
  const Sound sound = {-1.0f, 0.0f, 1.0f,  -2.0f,
                       2.0f,  0.2f, -0.5f, std::numeric_limits<float>::quiet_NaN()};
  // (x + 1) / 2 * 15: 0, 7.5, 15, -7.5, 22.5, 9, 3.75, and NaN read as 0.
  EXPECT_EQ(formats::pps_linear_levels(sound), (Levels{0, 8, 15, 0, 15, 9, 4, 8}));
}

TEST(PpsSnr, HandComputed) {
  // x less its mean: 1 -1 1 -1; amplitudes 1 1 1 0, less their mean
  // 0.25 0.25 0.25 -0.75; the best gain 1 / 0.75 = 4/3 leaves errors of
  // 2/3, -4/3, 2/3, 0, which sum to 24/9 squared, against 4: 1.5.
  const Sound sound = {1.0f, -1.0f, 1.0f, -1.0f};
  const Levels levels = {15, 15, 15, 0};
  EXPECT_NEAR(formats::pps_snr_db(sound, levels), 10 * std::log10(1.5), 1e-9);
  // The best gain may be below 0: the sound upside down measures the same.
  EXPECT_NEAR(formats::pps_snr_db(negated(sound), levels), 10 * std::log10(1.5), 1e-9);
}

TEST(PpsSnr, AnAffineImageIsPerfect) {
  // Samples an affine image of their levels' amplitudes, mean and all.
  const Levels levels = {3, 9, 15, 9, 1, 0, 12};
  Sound sound;
  for (const uint8_t l : levels) {
    sound.push_back(static_cast<float>(0.3 - 1.5 * formats::pps_amplitude(l)));
  }
  EXPECT_GT(formats::pps_snr_db(sound, levels), 100.0);
}

TEST(PpsSnr, SilenceAndNothingMeasureZero) {
  EXPECT_EQ(formats::pps_snr_db({}, {}), 0.0);
  const Sound silent(50, 0.0f);
  const Sound constant(50, 0.7f);
  const Levels levels(50, 9);
  EXPECT_EQ(formats::pps_snr_db(silent, levels), 0.0);
  EXPECT_EQ(formats::pps_snr_db(constant, levels), 0.0);
}

// ---------------------------------------------------------------------------
// Packing

struct PackCase {
  const char* name;
  Levels levels;
  uint8_t pad;
  std::vector<uint8_t> bytes;
};

const PackCase kPackCases[] = {
    {"Even", {1, 2, 3, 4}, 0, {0x12, 0x34}},
    {"OddTakesThePad", {15, 0, 7}, 9, {0xF0, 0x79}},
    {"OneLevel", {5}, 12, {0x5C}},
    {"Empty", {}, 3, {}},
    {"AboveFifteenIsFifteen", {16, 200}, 0, {0xFF}},
};

class PackTable : public testing::TestWithParam<PackCase> {};

TEST_P(PackTable, HighNibbleFirst) {
  const PackCase& c = GetParam();
  EXPECT_EQ(formats::pack_pps_levels(c.levels, c.pad), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Pps, PackTable, testing::ValuesIn(kPackCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
