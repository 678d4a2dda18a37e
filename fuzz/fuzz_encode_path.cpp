// The encoder's input path in process: mixing to mono, resampling with
// libsoxr, conversion to 16 bits and the search encoder, on arbitrary
// samples, channel counts and rates (libsndfile's own file parsing is
// fuzzed where it is made).
//
// Input: byte 0 picks the sample type (low two bits: 32-bit float as it
// lies, which brings NaN, infinities and huge values; 16-bit and 32-bit
// integers and 8-bit unsigned, scaled to full scale as libsndfile scales
// them) and the channel count (1 + the next three bits); bytes 1-3 and 4-6
// are the input and output rates (24-bit little-endian, 0 taken as it is);
// byte 7 the search width (1 + its low four bits); the rest the samples.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bankkit/audio_input.h"
#include "formats/adpcm.h"

namespace {

// Few enough samples that each input runs in milliseconds.
constexpr int64_t kMaxFrames = int64_t{1} << 15;

uint32_t u24(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16); }

std::vector<float> samples_of(const uint8_t* data, size_t size, int type) {
  std::vector<float> out;
  switch (type) {
    case 0:
      out.resize(size / 4);
      if (!out.empty()) std::memcpy(out.data(), data, out.size() * 4);
      break;
    case 1:
      for (size_t i = 0; i + 1 < size; i += 2)
        out.push_back(static_cast<float>(static_cast<int16_t>(data[i] | data[i + 1] << 8)) /
                      32768.0f);
      break;
    case 2:
      for (size_t i = 0; i + 3 < size; i += 4) {
        uint32_t v;
        std::memcpy(&v, data + i, 4);
        out.push_back(static_cast<float>(static_cast<int32_t>(v)) / 2147483648.0f);
      }
      break;
    default:
      for (size_t i = 0; i < size; ++i)
        out.push_back(static_cast<float>(static_cast<int>(data[i]) - 128) / 128.0f);
      break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int type = data[0] & 3;
  const int channels = 1 + ((data[0] >> 2) & 7);
  const int64_t from = u24(data + 1);
  const int64_t to = u24(data + 4);
  const int width = 1 + (data[7] & 15);
  const std::vector<float> interleaved = samples_of(data + 8, size - 8, type);

  std::vector<float> mono;
  bankkit::mix_to_mono(interleaved, channels, mono);
  if (mono.size() != interleaved.size() / static_cast<size_t>(channels)) __builtin_trap();

  bankkit::EncoderInput input;
  std::string error;
  if (!bankkit::prepare_encoder_input(mono, from, to, kMaxFrames, input, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  const int64_t expected =
      from == to ? static_cast<int64_t>(mono.size())
                 : bankkit::resampled_length(static_cast<int64_t>(mono.size()), from, to);
  if (static_cast<int64_t>(input.samples.size()) != expected || expected > kMaxFrames)
    __builtin_trap();
  if (from == to && input.samples != bankkit::to_pcm16(mono, nullptr)) __builtin_trap();

  const std::vector<uint8_t> adpcm = formats::encode_adpcm(input.samples, width);
  if (adpcm.size() != formats::adpcm_encoded_size(input.samples.size())) __builtin_trap();
  const std::vector<int16_t> decoded = formats::decode_adpcm(adpcm);
  if (decoded.size() < input.samples.size()) __builtin_trap();
  formats::snr_db(input.samples, decoded);
  return 0;
}
