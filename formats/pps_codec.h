// Sound into PPS levels and back.
//
// A PPS sample is a level of the SSG's fixed-volume scale, whose
// amplitudes are spaced about 3 dB apart (see pps.h). Making levels from
// sound maps the sound onto amplitudes with an offset and a gain, then
// chooses for each sample the level that plays it best. The chip's output
// reaches the listener through a coupling that removes its mean, so the
// sound a tone makes is its amplitudes less their mean, and the error that
// counts is measured after the best gain back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace formats {

struct PpsEncoded {
  std::vector<uint8_t> levels;  // one level (0 to 15) a sample
  double gain = 0.0;            // amplitude a unit of sound took
  double offset = 0.0;          // amplitude that silence took
  uint8_t rest = 0;             // the level nearest silence: pads an odd tone
  double snr_db = 0.0;          // pps_snr_db of the sound and the levels
};

// A match with no error at all measures this (pps_snr_db).
inline constexpr double kPpsPerfectSnrDb = 300.0;

// Makes levels from `sound` (samples at full scale 1.0, at the tone's
// rate). `fixed_gain`, when given, is the gain to use (one gain for every
// tone of a bank keeps their balance); only the offset is chosen then.
// Each sample plays as the level nearest offset + gain * sample, with the
// map that measures best (pps_snr_db); where error feedback (each sample's
// error carried into the next) measures better, the levels are those it
// gives instead. A free gain comes out below 0 where the sound measures
// better upside down (its two sides differ, and the levels are finer at the
// bottom of the scale), which the coupling makes no different to the ear.
// The same sound gives the same levels every time. Samples that are not
// finite read as 0; a fixed gain that is not finite reads as 0, which plays
// only the rest.
PpsEncoded encode_pps(std::span<const float> sound, std::optional<double> fixed_gain = {});

// The plain mapping, for comparison: round((x + 1) / 2 * 15) of each
// sample, clamped to 0 to 15.
std::vector<uint8_t> pps_linear_levels(std::span<const float> sound);

// How well `levels` play `sound`: 10 log10(sum x^2 / sum (x - g (a - m))^2),
// where x is the sound less its mean, a the levels' amplitudes, m their
// mean and g the gain that makes the error least, over the samples both
// have. Empty or silent sound: 0; no error: kPpsPerfectSnrDb. Samples that
// are not finite read as 0, levels above 15 as 15.
double pps_snr_db(std::span<const float> sound, std::span<const uint8_t> levels);

// Two levels a byte, high nibble first; an odd count ends with `pad`.
// Levels above 15 are written as 15.
std::vector<uint8_t> pack_pps_levels(std::span<const uint8_t> levels, uint8_t pad);

}  // namespace formats
