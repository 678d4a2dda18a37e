// The banks' ADPCM: decodes arbitrary bytes, and encodes the rest of the
// input as 16-bit little-endian samples. The first byte picks the encoder:
// bit 7 the greedy one, else the search at width 1 + (low four bits).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/adpcm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (formats::decode_adpcm(bytes).size() != 2 * size) __builtin_trap();
  if (size == 0) return 0;

  const uint8_t mode = data[0];
  std::vector<int16_t> samples((size - 1) / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] =
        static_cast<int16_t>(static_cast<uint16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8));
  const std::vector<uint8_t> encoded = (mode & 0x80)
                                           ? formats::encode_adpcm_greedy(samples)
                                           : formats::encode_adpcm(samples, 1 + (mode & 15));
  if (encoded.size() != formats::adpcm_encoded_size(samples.size())) __builtin_trap();
  const std::vector<int16_t> decoded = formats::decode_adpcm(encoded);
  if (decoded.size() < samples.size()) __builtin_trap();
  formats::snr_db(samples, decoded);
  return 0;
}
