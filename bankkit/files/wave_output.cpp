/*
 * Makes mono PCM WAVE bytes, either into a vector through WaveWriter and append_wave_samples, or
 * block by block onto the end of a Spool through spool_tone_wave. Every path uses one layout: the
 * header, a body of samples times bytes per sample, and a zero pad byte when that body is odd.
 * write_wave_samples is where samples become body bytes.
 */
#include "bankkit/files/wave_output.h"

#include "formats/wave.h"

namespace bankkit {

namespace {

// The samples, the bits and the rate a WAVE header can give.
bool wave_can_carry(int64_t samples, uint16_t bits, int64_t rate) {
  // An 8-bit sample takes one byte, half of a 16-bit one, so twice as many fit in the same 32-bit
  // data size; any other bits value gets the 16-bit limit.
  const int64_t limit = bits == 8 ? 2 * kMaxWaveSamples16 : kMaxWaveSamples16;
  return samples >= 0 && samples <= limit && rate > 0 && rate <= 0x7FFFFFFF;
}

// Samples as a WAVE body of `bits` bits holds them, written to `out`.
void write_wave_samples(uint16_t bits, std::span<const int32_t> samples, uint8_t* out) {
  if (bits == 8) {
    // Adding 128 moves -128..127 onto 0..255, so -1 becomes 127.
    for (const int32_t v : samples) *out++ = static_cast<uint8_t>(v + 128);
    return;
  }
  for (const int32_t v : samples) {
    // Going through int16_t keeps a negative value's two's-complement bits: -2 gives 0xFFFE,
    // written FE then FF.
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    *out++ = static_cast<uint8_t>(u & 0xFF);
    *out++ = static_cast<uint8_t>(u >> 8);
  }
}

}  // namespace

int64_t wave_file_size(int64_t samples, uint16_t bits) {
  // Example: 3 samples at 8 bits give a body of 3 and a size of 44 + 3 + 1 = 48; at 16 bits the
  // body is 6 and the size is 50.
  const int64_t body = samples * (bits / 8);
  return kWaveHeaderSize + body + (body & 1);
}

WaveFrame wave_frame(uint32_t rate, uint16_t bits, int64_t samples) {
  const int64_t body = samples * (bits / 8);
  WaveFrame frame;
  frame.header = formats::make_wave_header(rate, 1, bits, static_cast<uint32_t>(body));
  if ((body & 1) != 0) frame.pad.push_back(0);
  return frame;
}

WaveWriter::WaveWriter(uint32_t rate, uint16_t bits, int64_t samples, std::vector<uint8_t>& out)
    : bits_(bits), data_bytes_(samples * (bits / 8)), out_(out) {
  const std::vector<uint8_t> header =
      formats::make_wave_header(rate, 1, bits, static_cast<uint32_t>(data_bytes_));
  // With the whole file reserved, add() does not reallocate as long as no more samples come than
  // were announced.
  out_.reserve(out_.size() + static_cast<size_t>(wave_file_size(samples, bits)));
  out_.insert(out_.end(), header.begin(), header.end());
}

void append_wave_samples(uint16_t bits, std::span<const int32_t> samples,
                         std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + samples.size() * (bits / 8));
  write_wave_samples(bits, samples, out.data() + at);
}

void WaveWriter::add(std::span<const int32_t> samples) {
  append_wave_samples(bits_, samples, out_);
}

void WaveWriter::finish() {
  if ((data_bytes_ & 1) != 0) out_.push_back(0);
}

Result<SpooledRange> spool_tone_wave(const formats::ByteSource& source, int64_t from, int64_t count,
                                     const SampleEncoding& encoding, const DecodeContext& context,
                                     int64_t rate, Spool& spool, const DecodeProgress& progress) {
  const uint16_t bits = encoding.wave_bits;
  const int64_t samples = samples_in_bytes(encoding, count);
  if (!wave_can_carry(samples, bits, rate)) return Failure{"", kWaveTooLong};
  const WaveFrame frame = wave_frame(static_cast<uint32_t>(rate), bits, samples);
  // The file starts where the spool ends now, before its header, so the returned range covers
  // header, body and pad.
  const int64_t at = spool.size();
  Status spooled = spool.append(frame.header);
  int64_t done = 0;
  std::vector<uint8_t> block;
  // After a spool failure this keeps counting and reporting progress but appends nothing, so
  // decoding still runs to the tone's end and the first spool failure is the one kept.
  const auto take = [&](std::span<const int32_t> s) {
    done += static_cast<int64_t>(s.size());
    if (progress) progress(done);
    if (!spooled) return;
    block.resize(s.size() * (bits / 8));  // the same size block after block: no refill
    write_wave_samples(bits, s, block.data());
    spooled = spool.append(block);
  };
  const Status read = decode_tone(source, from, count, encoding, take, context);
  // The pad is added only when everything before it succeeded; a spool failure is reported ahead
  // of a read failure.
  if (spooled && read) spooled = spool.append(frame.pad);
  if (!spooled) return spooled.failure();
  if (!read) return read.failure();
  return SpooledRange{at, spool.size() - at};
}

}  // namespace bankkit
