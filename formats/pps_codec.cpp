#include "formats/pps_codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "formats/pps.h"

// How the encoder works.
//
// The measure (pps_snr_db) fits the sound x by c + h a, a the levels'
// amplitudes, and its error is what that fit leaves. For a given c and h,
// the level that leaves the least error at a sample is the one whose
// amplitude lies nearest (x - c) / h; so the best levels there are, by this
// measure, are those nearest an affine image o + g x of the sound (g below
// 0 for h below 0: the sound upside down), and finding them is a search
// over two numbers. The search works on the sound sorted once, with running
// sums: for a given (g, o) the levels cut the sorted sound into 16 runs,
// found by 15 binary searches, and the runs' counts and sums give the
// measure exactly. One try costs some hundreds of operations whatever the
// tone's length, so the encoder tries a grid of some two thousand maps
// each way up, then refines the best few: by alternate fits (levels for
// the map, then the map those levels fit best, which never measures worse)
// and by a pattern search with shrinking steps. On the bench's sounds it
// lands within 0.01 dB of a brute-force search over a fine grid.
//
// With the gain fixed only the offset is searched. Error feedback (each
// sample's error carried into the next) is tried from the map found, and
// kept where it measures better. By the argument above, with a free gain it
// could only where the search missed the best map; with a fixed gain it has
// not measured better on any sound tried either, down to gains that leave
// the sound between two levels, where it turns the sound into a pattern of
// those two levels that carries less of it than the nearest levels do.
// Trying it costs two passes over the tone.

namespace formats {

namespace {

constexpr int kThresholds = kPpsLevels - 1;

// Map used for silence (nothing to fit): x in -1..1 onto the whole scale.
constexpr double kSilentGain = 0.5;
constexpr double kSilentOffset = 0.5;

// The grid of the free-gain search: the amplitudes' spread (gain times the
// sound's RMS) from kSpreadLow to kSpreadHigh in geometric steps, and the
// offset of the sound's mean from kMeanLow to kMeanHigh.
constexpr int kSpreadSteps = 40;
constexpr double kSpreadLow = 0.01;
constexpr double kSpreadHigh = 1.2;
constexpr int kMeanSteps = 49;
constexpr double kMeanLow = 0.0;
constexpr double kMeanHigh = 1.2;
// The grid of the fixed-gain search over the offset.
constexpr int kOffsetSteps = 512;
// How many of the grid's best points are refined.
constexpr int kStarts = 4;
constexpr int kMaxRefits = 64;
// Error feedback: the share of a sample's error carried into the next, and
// the bound on the carried error (half the widest step), which keeps
// clipping from running away.
constexpr double kFeedback[] = {1.0, 0.5};
constexpr double kCarryLimit = 0.15;

double sample_value(float x) { return std::isfinite(x) ? static_cast<double>(x) : 0.0; }

std::array<double, kPpsLevels> amplitudes() {
  std::array<double, kPpsLevels> a{};
  for (int l = 0; l < kPpsLevels; ++l) a[static_cast<size_t>(l)] = pps_amplitude(l);
  return a;
}

// The amplitude halfway between each level and the next: an amplitude at or
// above midpoint k is played by level k + 1 or higher.
std::array<double, kThresholds> midpoints(const std::array<double, kPpsLevels>& a) {
  std::array<double, kThresholds> m{};
  for (size_t k = 0; k < m.size(); ++k) m[k] = (a[k] + a[k + 1]) / 2;
  return m;
}

// The level nearest `amplitude`.
int nearest_level(const std::array<double, kThresholds>& mid, double amplitude) {
  return static_cast<int>(std::upper_bound(mid.begin(), mid.end(), amplitude) - mid.begin());
}

// A map of the centred sound onto amplitudes: t = offset + gain * x, with a
// gain above 0.
struct Map {
  double gain = 0.0;
  double offset = 0.0;
};

// The centred sound sorted, with running sums, which measure a map's
// nearest levels without visiting the samples.
class SortedSound {
 public:
  explicit SortedSound(const std::vector<double>& centred)
      : x_(centred), sums_(centred.size() + 1, 0.0) {
    std::sort(x_.begin(), x_.end());
    for (size_t i = 0; i < x_.size(); ++i) {
      sums_[i + 1] = sums_[i] + x_[i];
      energy_ += x_[i] * x_[i];
    }
  }

  double lowest() const { return x_.front(); }
  double highest() const { return x_.back(); }

  // The squared correlation of the sound and the amplitudes of the levels
  // nearest `map` (the measure is -10 log10 of 1 less it), and, when `refit`
  // is given, the map those levels fit best.
  double score(const Map& map, Map* refit = nullptr) const {
    const auto n = static_cast<double>(x_.size());
    std::array<size_t, kPpsLevels + 1> cut{};
    cut[kPpsLevels] = x_.size();
    for (int k = 0; k < kThresholds; ++k) {
      const double tau = (mid_[static_cast<size_t>(k)] - map.offset) / map.gain;
      cut[static_cast<size_t>(k) + 1] =
          static_cast<size_t>(std::lower_bound(x_.begin(), x_.end(), tau) - x_.begin());
    }
    double sum_a = 0.0, sum_aa = 0.0, sum_xa = 0.0;
    int used = 0;
    for (size_t l = 0; l < kPpsLevels; ++l) {
      const size_t begin = cut[l], end = std::max(cut[l], cut[l + 1]);
      if (end == begin) continue;
      ++used;
      const auto count = static_cast<double>(end - begin);
      sum_a += count * amp_[l];
      sum_aa += count * amp_[l] * amp_[l];
      sum_xa += amp_[l] * (sums_[end] - sums_[begin]);
    }
    if (used < 2) return 0.0;
    const double spread = sum_aa - sum_a * sum_a / n;  // sum of (a - mean a)^2
    if (!(spread > 0.0) || !(energy_ > 0.0)) return 0.0;
    if (refit != nullptr && sum_xa > 0.0) {
      // The fit x = h (a - mean a) turned round: a = mean a + x / h.
      refit->gain = spread / sum_xa;
      refit->offset = sum_a / n;
    }
    return std::min(1.0, sum_xa * sum_xa / (energy_ * spread));
  }

 private:
  std::vector<double> x_;
  std::vector<double> sums_;
  double energy_ = 0.0;
  std::array<double, kPpsLevels> amp_ = amplitudes();
  std::array<double, kThresholds> mid_ = midpoints(amp_);
};

struct Scored {
  Map map;
  double score = -1.0;
};

// Keeps the `kStarts` best of the points it is offered, best first.
class Best {
 public:
  void offer(const Map& map, double score) {
    Scored s{map, score};
    auto it =
        std::find_if(kept_.begin(), kept_.end(), [&](const Scored& k) { return score > k.score; });
    if (it == kept_.end()) return;
    std::move_backward(it, kept_.end() - 1, kept_.end());
    *it = s;
  }
  const std::array<Scored, kStarts>& kept() const { return kept_; }

 private:
  std::array<Scored, kStarts> kept_{};
};

// Alternate fits from `start`: levels for the map, then the map the levels
// fit best, while that measures better.
Scored refit(const SortedSound& sound, Scored start) {
  for (int i = 0; i < kMaxRefits; ++i) {
    Map next = start.map;
    sound.score(start.map, &next);
    if (!(next.gain > 0.0) || !std::isfinite(next.gain)) break;
    const double s = sound.score(next);
    if (!(s > start.score)) break;
    start = {next, s};
  }
  return start;
}

// A pattern search from `start` over the offset and, unless `fixed_gain`,
// the gain's logarithm, with steps halving down to a floor.
Scored polish(const SortedSound& sound, Scored start, bool fixed_gain, double offset_step,
              double log_gain_step) {
  const double offset_floor = offset_step / 4096, log_gain_floor = log_gain_step / 4096;
  while (offset_step > offset_floor) {
    bool moved = false;
    for (int dir = 0; dir < (fixed_gain ? 2 : 4); ++dir) {
      Map m = start.map;
      if (dir < 2) {
        m.offset += dir == 0 ? offset_step : -offset_step;
      } else {
        m.gain *= std::exp(dir == 2 ? log_gain_step : -log_gain_step);
      }
      const double s = sound.score(m);
      if (s > start.score) {
        start = {m, s};
        moved = true;
      }
    }
    if (!moved) {
      offset_step /= 2;
      if (log_gain_step > log_gain_floor) log_gain_step /= 2;
    }
  }
  return start;
}

Scored search_free(const SortedSound& sound, double rms) {
  Best best;
  // Loudest first: of maps that measure the same, the first offered is kept.
  for (int i = kSpreadSteps - 1; i >= 0; --i) {
    const double spread =
        kSpreadLow * std::pow(kSpreadHigh / kSpreadLow, i / double(kSpreadSteps - 1));
    const double gain = spread / rms;
    for (int j = 0; j < kMeanSteps; ++j) {
      const Map m{gain, kMeanLow + (kMeanHigh - kMeanLow) * j / double(kMeanSteps - 1)};
      best.offer(m, sound.score(m));
    }
  }
  const double log_gain_step = std::log(kSpreadHigh / kSpreadLow) / (kSpreadSteps - 1);
  const double offset_step = (kMeanHigh - kMeanLow) / (kMeanSteps - 1);
  Scored winner;
  for (const Scored& start : best.kept()) {
    if (start.score < 0.0) continue;
    Scored s = refit(sound, start);
    s = polish(sound, s, false, offset_step, log_gain_step);
    s = refit(sound, s);
    if (s.score > winner.score) winner = s;
  }
  return winner;
}

// The offsets for which some sample lies on either side of a level's edge.
struct OffsetRange {
  double low, high;
};

OffsetRange offset_range(const SortedSound& sound, double gain) {
  const auto mid = midpoints(amplitudes());
  return {mid.front() - gain * sound.highest(), mid.back() - gain * sound.lowest()};
}

double search_offset(const SortedSound& sound, double gain) {
  const OffsetRange range = offset_range(sound, gain);
  const double step = (range.high - range.low) / kOffsetSteps;
  Best best;
  for (int j = 0; j <= kOffsetSteps; ++j) {
    const Map m{gain, range.low + step * j};
    best.offer(m, sound.score(m));
  }
  Scored winner;
  for (const Scored& start : best.kept()) {
    if (start.score < 0.0) continue;
    const Scored s = polish(sound, start, true, step, 0.0);
    if (s.score > winner.score) winner = s;
  }
  return winner.map.offset;
}

std::vector<uint8_t> nearest_levels(const std::vector<double>& centred, const Map& map) {
  const auto mid = midpoints(amplitudes());
  std::vector<uint8_t> levels(centred.size());
  for (size_t i = 0; i < centred.size(); ++i) {
    levels[i] = static_cast<uint8_t>(nearest_level(mid, map.offset + map.gain * centred[i]));
  }
  return levels;
}

std::vector<uint8_t> feedback_levels(const std::vector<double>& centred, const Map& map,
                                     double share) {
  const auto amp = amplitudes();
  const auto mid = midpoints(amp);
  std::vector<uint8_t> levels(centred.size());
  double carried = 0.0;
  for (size_t i = 0; i < centred.size(); ++i) {
    const double wanted = map.offset + map.gain * centred[i] + share * carried;
    const int level = nearest_level(mid, wanted);
    levels[i] = static_cast<uint8_t>(level);
    carried = std::clamp(wanted - amp[static_cast<size_t>(level)], -kCarryLimit, kCarryLimit);
  }
  return levels;
}

}  // namespace

PpsEncoded encode_pps(std::span<const float> sound, std::optional<double> fixed_gain) {
  const size_t n = sound.size();
  double mean = 0.0;
  for (const float x : sound) mean += sample_value(x);
  if (n > 0) mean /= static_cast<double>(n);
  std::vector<double> centred(n);
  double energy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    centred[i] = sample_value(sound[i]) - mean;
    energy += centred[i] * centred[i];
  }

  // The map of the centred sound (its offset is where the sound's mean
  // lands) and which way up the sound is played: a gain below 0 plays it
  // upside down, the same as the sound turned over with the gain's size.
  Map map{kSilentGain, kSilentOffset};
  double sign = 1.0;
  if (fixed_gain) {
    map.gain = std::isfinite(*fixed_gain) ? std::fabs(*fixed_gain) : 0.0;
    if (*fixed_gain < 0) sign = -1.0;
  }
  auto turned = [&](double way) {
    std::vector<double> out(centred);
    if (way < 0) {
      for (double& x : out) x = -x;
    }
    return out;
  };
  if (energy > 0.0 && map.gain > 0.0) {
    if (fixed_gain) {
      map.offset = search_offset(SortedSound(turned(sign)), map.gain);
    } else {
      // The levels are finer at the bottom of the scale than at the top,
      // so a sound whose two sides differ can measure better upside down.
      const double rms = std::sqrt(energy / static_cast<double>(n));
      const Scored up = search_free(SortedSound(centred), rms);
      const Scored down = search_free(SortedSound(turned(-1.0)), rms);
      map = up.map;
      if (down.score > up.score) {
        map = down.map;
        sign = -1.0;
      }
    }
  }

  const std::vector<double> played = turned(sign);
  std::vector<uint8_t> levels = nearest_levels(played, map);
  double snr_db = pps_snr_db(sound, levels);
  if (energy > 0.0 && map.gain > 0.0) {
    for (const double share : kFeedback) {
      std::vector<uint8_t> fed = feedback_levels(played, map, share);
      const double fed_snr_db = pps_snr_db(sound, fed);
      if (fed_snr_db > snr_db) {
        levels = std::move(fed);
        snr_db = fed_snr_db;
      }
    }
  }

  PpsEncoded result;
  result.levels = std::move(levels);
  result.snr_db = snr_db;
  result.gain = fixed_gain ? *fixed_gain : sign * map.gain;
  // Silence, a sample of 0, lies `mean` below the sound's mean.
  result.offset = map.offset - sign * map.gain * mean;
  result.rest = static_cast<uint8_t>(pps_level_for(result.offset));
  return result;
}

std::vector<uint8_t> pps_linear_levels(std::span<const float> sound) {
  std::vector<uint8_t> levels(sound.size());
  for (size_t i = 0; i < sound.size(); ++i) {
    const double level = std::round((sample_value(sound[i]) + 1.0) / 2.0 * 15.0);
    levels[i] = static_cast<uint8_t>(std::clamp(level, 0.0, 15.0));
  }
  return levels;
}

double pps_snr_db(std::span<const float> sound, std::span<const uint8_t> levels) {
  const size_t n = std::min(sound.size(), levels.size());
  if (n == 0) return 0.0;
  const auto amp = amplitudes();
  auto amplitude = [&](uint8_t level) { return amp[std::min<size_t>(level, kPpsLevels - 1)]; };
  double mean_x = 0.0, mean_a = 0.0;
  for (size_t i = 0; i < n; ++i) {
    mean_x += sample_value(sound[i]);
    mean_a += amplitude(levels[i]);
  }
  mean_x /= static_cast<double>(n);
  mean_a /= static_cast<double>(n);
  double xx = 0.0, xa = 0.0, aa = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double x = sample_value(sound[i]) - mean_x;
    const double a = amplitude(levels[i]) - mean_a;
    xx += x * x;
    xa += x * a;
    aa += a * a;
  }
  if (!(xx > 0.0)) return 0.0;
  const double h = aa > 0.0 ? xa / aa : 0.0;
  // The error summed sample by sample, which stays at or above 0 where
  // xx - xa^2 / aa could round below it.
  double error = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double e = sample_value(sound[i]) - mean_x - h * (amplitude(levels[i]) - mean_a);
    error += e * e;
  }
  if (!(error > xx * std::pow(10.0, -kPpsPerfectSnrDb / 10))) return kPpsPerfectSnrDb;
  return 10.0 * std::log10(xx / error);
}

std::vector<uint8_t> pack_pps_levels(std::span<const uint8_t> levels, uint8_t pad) {
  auto nibble = [](uint8_t level) { return static_cast<uint8_t>(std::min<int>(level, 15)); };
  std::vector<uint8_t> bytes((levels.size() + 1) / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t high = nibble(levels[2 * i]);
    const uint8_t low = 2 * i + 1 < levels.size() ? nibble(levels[2 * i + 1]) : nibble(pad);
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace formats
