/*
 * Ties the sample encodings together: a fixed table of the four, lookup of a raw file's encoding
 * by its extension, and decoding of a tone in blocks through an encoding's decoder into a caller's
 * sink. An encoding that surveys gets a full pass over the bytes before decoding, so those bytes
 * are read twice.
 */
#include "bankkit/encodings/sample_encoding.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "bankkit/basics/words.h"

namespace bankkit {

std::span<const SampleEncoding* const> sample_encodings() {
  static const std::array<const SampleEncoding*, 4> encodings = {
      &unsigned8_encoding(), &signed8_encoding(), &adpcm_encoding(), &ssg_level_encoding()};
  return encodings;
}

int64_t samples_in_bytes(const SampleEncoding& encoding, int64_t bytes) {
  // For ADPCM, at 2 samples a byte, 100 bytes give 200 samples.
  return bytes * encoding.samples_per_byte;
}

std::optional<uint8_t> stored_flip(const SampleEncoding& from, const SampleEncoding& to) {
  if (&from == &to) return uint8_t{0};
  // Between two 8-bit encodings the stored bytes differ by the XOR of their flips: unsigned (0x80)
  // to signed (0x00) is 0x80; nullopt means no byte-wise conversion exists.
  if (from.linear8 && to.linear8) return static_cast<uint8_t>(from.sign_flip ^ to.sign_flip);
  return std::nullopt;
}

const SampleEncoding* raw_file_encoding(std::string_view file_name) {
  const size_t slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const size_t dot = file_name.find_last_of('.');
  // Only the last path component counts: "dir.x/tone" has no extension, and in ".adp" the leading
  // dot does not make one.
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  const std::string_view extension = file_name.substr(dot);
  for (const SampleEncoding* encoding : sample_encodings()) {
    if (same_ignoring_case(encoding->raw_extension, extension)) return encoding;
  }
  return nullptr;
}

void ToneDecoder::decode(std::span<const uint8_t> bytes, std::vector<int32_t>& samples) {
  samples.resize(
      static_cast<size_t>(samples_in_bytes(*encoding_, static_cast<int64_t>(bytes.size()))));
  decoder_->decode(bytes, samples.data());
}

Status ToneDecoder::survey(const formats::ByteSource& source, int64_t from, int64_t count) {
  if (!encoding_->surveys) return {};
  std::vector<uint8_t> bytes;
  for (int64_t done = 0; done < count;) {
    // Reads in blocks of at most kDecodeBlock bytes; a count of 0 reads nothing but still calls
    // surveyed().
    const int64_t n = std::min(kDecodeBlock, count - done);
    bytes.resize(static_cast<size_t>(n));
    if (!source.read_exact(from + done, bytes.data(), n)) return Failure::system("", EIO);
    decoder_->survey(bytes);
    done += n;
  }
  decoder_->surveyed();
  return {};
}

Status decode_tone(const formats::ByteSource& source, int64_t from, int64_t count,
                   const SampleEncoding& encoding, const SampleSink& sink,
                   const DecodeContext& context) {
  ToneDecoder decoder(encoding, context);
  if (Status surveyed = decoder.survey(source, from, count); !surveyed) return surveyed;
  std::vector<uint8_t> bytes;
  std::vector<int32_t> samples;
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(kDecodeBlock, count - done);
    bytes.resize(static_cast<size_t>(n));
    if (!source.read_exact(from + done, bytes.data(), n)) return Failure::system("", EIO);
    decoder.decode(bytes, samples);
    sink(samples);
    done += n;
  }
  return {};
}

}  // namespace bankkit
