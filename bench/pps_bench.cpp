// The PPS encoder against the plain linear mapping, on four test sounds of
// 0.5 s at 16 kHz normalized to a peak of 1: the SNR of each (pps_snr_db),
// the encoder's gain over linear, and the encoder's time for the tone and
// for the same sound as long as a PPS entry can hold (131070 samples).
// Prints a plain text table.
//
//   pps_bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "formats/pps_codec.h"

namespace {

constexpr double kRate = 16000.0;
constexpr size_t kToneSamples = 8000;    // 0.5 s
constexpr size_t kLongSamples = 131070;  // 65535 bytes of two levels
constexpr int kShortRuns = 9;
constexpr int kLongRuns = 5;

enum class Kind { Sine, Kick, NoiseBurst, Noise };

struct Signal {
  const char* name;
  Kind kind;
};

constexpr Signal kSignals[] = {{"sine 440 Hz", Kind::Sine},
                               {"kick 150->50 Hz", Kind::Kick},
                               {"noise burst", Kind::NoiseBurst},
                               {"steady noise", Kind::Noise}};

// White noise in -1..1 from a fixed seed, the same on every machine.
double white(std::mt19937& rng) { return rng() / 4294967296.0 * 2.0 - 1.0; }

std::vector<float> make(Kind kind, size_t count) {
  std::vector<double> x(count);
  std::mt19937 rng(12345);
  double phase = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kRate;
    switch (kind) {
      case Kind::Sine:
        x[i] = std::sin(2 * std::numbers::pi * 440.0 * t);
        break;
      case Kind::Kick:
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
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(x[i] / peak);
  return out;
}

// The median time of `runs` encodings, in milliseconds.
double time_ms(std::span<const float> sound, int runs) {
  std::vector<double> took;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const formats::PpsEncoded e = formats::encode_pps(sound);
    took.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (e.levels.size() != sound.size()) return -1.0;
  }
  std::sort(took.begin(), took.end());
  return took[took.size() / 2];
}

}  // namespace

int main() {
  std::printf("%-16s %12s %13s %9s %10s %15s\n", "signal", "linear (dB)", "encoder (dB)",
              "gain (dB)", "ms (0.5 s)", "ms (131070 smp)");
  for (const Signal& s : kSignals) {
    const std::vector<float> tone = make(s.kind, kToneSamples);
    const double linear = formats::pps_snr_db(tone, formats::pps_linear_levels(tone));
    const double encoder = formats::encode_pps(tone).snr_db;
    const double short_ms = time_ms(tone, kShortRuns);
    const double long_ms = time_ms(make(s.kind, kLongSamples), kLongRuns);
    std::printf("%-16s %12.2f %13.2f %+9.2f %10.2f %15.2f\n", s.name, linear, encoder,
                encoder - linear, short_ms, long_ms);
  }
  return 0;
}
