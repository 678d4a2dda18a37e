// The encoder's whole input path in process, as bankkit encode drives it:
// an audio file read through libsndfile, mixed to mono, resampled with
// libsoxr, converted to 16 bits and encoded by the search encoder a block at
// a time, with its SNR measured as the bytes come, on arbitrary samples,
// channel counts and rates.
//
// Input: byte 0 picks the sample type (low two bits: 32-bit float as it
// lies, which brings NaN, infinities and huge values; 16-bit and 32-bit
// integers; 8-bit unsigned) and the channel count (1 + the next three
// bits); bytes 1-3 and 4-6 are the file's rate and the rate encoded at
// (24-bit little-endian, 0 taken as it is); byte 7 the search width (1 +
// its low four bits); the rest the samples, as a WAVE file's data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bankkit/sound/audio_input.h"
#include "bankkit/sound/tone_maker.h"
#include "formats/adpcm.h"
#include "formats/byte_source.h"
#include "formats/wave.h"

namespace {

// Few enough samples made that each input runs in milliseconds.
constexpr int64_t kMaxFrames = int64_t{1} << 15;

uint32_t u24(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16); }

// The samples as a WAVE file of `type`'s encoding.
std::vector<uint8_t> wave_of(const uint8_t* data, size_t size, int type, int channels,
                             uint32_t rate) {
  const uint16_t bits = type == 0 || type == 2 ? 32 : type == 1 ? 16 : 8;
  std::vector<uint8_t> file = formats::make_wave_header(rate, static_cast<uint16_t>(channels), bits,
                                                        static_cast<uint32_t>(size));
  if (type == 0) file[20] = 3;  // IEEE float
  file.insert(file.end(), data, data + size);
  if (size % 2 != 0) file.push_back(0);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int type = data[0] & 3;
  const int channels = 1 + ((data[0] >> 2) & 7);
  const uint32_t from = u24(data + 1);
  const uint32_t to = u24(data + 4);
  const std::vector<uint8_t> file = wave_of(data + 8, size - 8, type, channels, from);
  const formats::MemorySource source_bytes(file);

  const bankkit::ToneSource source = bankkit::ToneSource::audio(source_bytes);
  bankkit::ToneTarget target;
  target.encoding = &bankkit::adpcm_encoding();
  target.rate = to;
  target.search = 1 + (data[7] & 15);
  target.max_bytes = static_cast<int64_t>(formats::adpcm_encoded_size(kMaxFrames));
  const bankkit::Result<bankkit::TonePlan> planned = bankkit::plan_tone(source, target);
  if (!planned) {
    if (planned.failure().why.empty()) __builtin_trap();
    return 0;
  }
  const bankkit::TonePlan& plan = *planned;
  std::vector<uint8_t> bytes;
  const bankkit::Result<bankkit::ToneFacts> made =
      bankkit::make_tone(source, target, plan, [&bytes](std::span<const uint8_t> b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return bankkit::Status();
      });
  if (!made) {
    if (made.failure().why.empty()) __builtin_trap();
    return 0;
  }
  const bankkit::ToneFacts& facts = *made;
  // Exactly the length the rates give, in whole blocks, and measured.
  const int64_t expected =
      from == to ? facts.source_frames : bankkit::resampled_length(facts.source_frames, from, to);
  if (facts.samples != expected || facts.samples > kMaxFrames) __builtin_trap();
  if (plan.samples >= 0 && plan.samples != facts.samples) __builtin_trap();
  if (facts.bytes != static_cast<int64_t>(bytes.size()) ||
      bytes.size() != formats::adpcm_encoded_size(static_cast<size_t>(facts.samples)))
    __builtin_trap();
  if (!facts.snr_db) __builtin_trap();
  return 0;
}
