/*
 * Gives each SampleEncoding value its fixed facts and turns a tone's stored bytes into signed
 * samples. ToneDecoder::decode sizes its output from samples_in_bytes, so facts and decoding
 * always agree on the sample count. The ADPCM decoder state lives in the ToneDecoder and carries
 * across calls, so one tone's blocks must reach one decoder in order. decode_tone reads a block at
 * a time and hands each block's samples to the sink.
 */
#include "bankkit/encodings/tone_samples.h"

#include <algorithm>

namespace bankkit {

namespace {

constexpr SampleFacts kUnsigned8{128, 8, 1, true, "0 or 255", "8-bit", "8-bit", "8-bit samples"};
constexpr SampleFacts kSigned8{
    128, 8, 1, false, "\u2212128 or 127", "8-bit", "8-bit", "8-bit samples"};
constexpr SampleFacts kAdpcm{32768,
                             16,
                             2,
                             false,
                             "\u221232768 or 32767",
                             "decoded to 16-bit",
                             "16-bit decoded",
                             "ADPCM decoded to 16-bit samples"};

}  // namespace

const SampleFacts& sample_facts(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Unsigned8:
      return kUnsigned8;
    case SampleEncoding::Signed8:
      return kSigned8;
    // Adpcm leaves the switch, so it and any value not named above get kAdpcm.
    case SampleEncoding::Adpcm:
      break;
  }
  return kAdpcm;
}

int64_t samples_in_bytes(SampleEncoding encoding, int64_t bytes) {
  // Three ADPCM bytes give 6 samples; three PZI bytes give 3.
  return bytes * sample_facts(encoding).samples_per_byte;
}

void ToneDecoder::decode(std::span<const uint8_t> bytes, std::vector<int32_t>& samples) {
  // Sized exactly, so the pointer writes below never pass the end: 4 ADPCM bytes give 8 slots.
  samples.resize(
      static_cast<size_t>(samples_in_bytes(encoding_, static_cast<int64_t>(bytes.size()))));
  int32_t* out = samples.data();
  switch (encoding_) {
    case SampleEncoding::Unsigned8:
      // 128 becomes 0, 0 becomes -128, 255 becomes 127.
      for (const uint8_t b : bytes) *out++ = static_cast<int32_t>(b) - 128;
      break;
    case SampleEncoding::Signed8:
      for (const uint8_t b : bytes) *out++ = static_cast<int8_t>(b);
      break;
    case SampleEncoding::Adpcm:
      // The high nibble is the earlier sample; state_ is not reset between calls.
      for (const uint8_t b : bytes) {
        *out++ = formats::adpcm_decode_code(state_, b >> 4u);
        *out++ = formats::adpcm_decode_code(state_, b & 15u);
      }
      break;
  }
}

bool decode_tone(const formats::ByteSource& source, int64_t from, int64_t count,
                 SampleEncoding encoding, const SampleSink& sink) {
  ToneDecoder decoder(encoding);
  std::vector<uint8_t> bytes;
  std::vector<int32_t> samples;
  for (int64_t done = 0; done < count;) {
    // A count of 2.5 MiB gives blocks of 1 MiB, 1 MiB and 0.5 MiB; a count of 0 calls the sink
    // never and returns true.
    const int64_t n = std::min(kDecodeBlock, count - done);
    bytes.resize(static_cast<size_t>(n));
    // Earlier blocks may already have reached the sink when this fails.
    if (!source.read_exact(from + done, bytes.data(), n)) return false;
    decoder.decode(bytes, samples);
    sink(samples);
    done += n;
  }
  return true;
}

}  // namespace bankkit
