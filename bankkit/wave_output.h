// WAVE files made in memory through libsndfile, for bankkit's outputs
// (which are written whole, like every output of the program).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bankkit {

// The most samples a WAVE file of 16-bit mono samples holds: its data
// chunk's size is a 32-bit number.
inline constexpr int64_t kMaxWaveSamples16 = (int64_t{0xFFFFFFFF} - 64) / 2;

// A mono WAVE file of `samples` at `rate` Hz: 16-bit PCM, or with
// `eight_bit` 8-bit unsigned PCM of the samples' high bytes (a signed
// 8-bit sample v given as v * 256 comes out exactly). False with a message
// from libsndfile when it cannot make one.
bool make_wave_file(std::span<const int16_t> samples, int64_t rate, bool eight_bit,
                    std::vector<uint8_t>& file, std::string* error);

}  // namespace bankkit
