// The table of sample encodings: everything bankkit knows about one way of
// storing a tone's samples, in one place.
//
// Each encoding is one SampleEncoding, in a file of its own
// (pcm8_encodings.cpp holds the two 8-bit ones, adpcm_encoding.cpp the
// banks' ADPCM, ssg_level_encoding.cpp the SSG's levels), and each bank format names its own
// (BankFormat::encoding). An encoding says what its samples are called, how many bytes hold how
// many samples, how loud its full scale is, which WAVE file plays it, which
// raw sample files carry it, and how its bytes are decoded into samples and
// made from sound. The rest of bankkit asks the encoding and never branches
// on which one it is: adding an encoding means one file here and its line
// in sample_encodings().
//
// Samples are signed numbers in -full_scale .. full_scale - 1: a PZI byte
// less 128, a P86 byte as a signed number, a decoded ADPCM sample. A tone
// is decoded block by block, in order, so that no caller needs all of it
// at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bankkit/basics/failure.h"
#include "formats/adpcm.h"
#include "formats/byte_source.h"

namespace bankkit {

// How a target that takes dither rounds its samples.
enum class Dither : uint8_t {
  Triangular,  // the difference of two uniform values of one step each
  None,
};

// What a tone's decoding needs besides its bytes.
struct DecodeContext {
  // Levels taken off every sample as the tone plays (a PPS entry's volume);
  // encodings that store no levels ignore it.
  int attenuation = 0;
};

// Turns an encoding's bytes into samples, a tone's bytes in order, in any
// number of blocks.
class SampleDecoder {
 public:
  virtual ~SampleDecoder() = default;
  // For an encoding that surveys its tones (SampleEncoding::surveys): each
  // of the tone's bytes in order, in any number of blocks, then
  // surveyed(), before the first decode.
  virtual void survey(std::span<const uint8_t> bytes) { (void)bytes; }
  virtual void surveyed() {}
  // Writes the samples of `bytes` to `out`, which has room for
  // samples_in_bytes(bytes.size()) of them.
  virtual void decode(std::span<const uint8_t> bytes, int32_t* out) = 0;
};

// How an encoding's writer makes its bytes; each encoding uses what applies
// to it (SampleEncoding::takes_dither, takes_search).
struct WriterSettings {
  Dither dither = Dither::Triangular;
  int search = formats::kDefaultSearch;
  uint64_t seed = 0;  // seeds the dither: the same bytes on every run
  // Encodings that fit a gain to their levels: the gain to use instead, so
  // that every tone of a bank keeps its balance with the others.
  std::optional<double> level_gain;
};

// Turns sound (samples at full scale 1.0, at the tone's rate) into an
// encoding's bytes, a block at a time, in order.
class SampleWriter {
 public:
  virtual ~SampleWriter() = default;
  // Appends to `bytes` the bytes of `samples`, each made `gain` times as
  // loud (as a double), that are settled (an encoder may hold some back
  // until it has seen what follows).
  virtual void write(std::span<const float> samples, double gain, std::vector<uint8_t>& bytes) = 0;
  // After the last samples: appends the bytes held back.
  virtual void finish(std::vector<uint8_t>& bytes) = 0;
  // Whether the samples were dithered.
  virtual bool dithered() const = 0;
  // The ratio of the sound to the error of the bytes, when the encoding
  // measures it (its bytes are no plain rounding of the sound).
  virtual std::optional<double> snr_db() const = 0;
  // The gain an encoding that fits one to its levels chose, in dB.
  virtual std::optional<double> level_gain_db() const { return std::nullopt; }
  // After finish(): the bytes written up to the last that stores sound;
  // those after it store only what the encoding plays as silence (8-bit:
  // samples that round to 0 before any dither; ADPCM: whole 32-byte blocks
  // whose samples all decode within 15 of 0, the decoder's least step; SSG
  // levels: the level silence was given).
  virtual int64_t audible_bytes() const = 0;
};

// One way of storing samples. Texts are as bankkit's messages and pages use
// them.
struct SampleEncoding {
  // What a source stored so is: "8-bit unsigned samples".
  const char* source_text;
  // What a bank of it holds: "8-bit samples", "ADPCM decoded to 16-bit samples".
  const char* samples_text;
  // Its depth as a page gives it: "8-bit", "decoded to 16-bit".
  const char* depth;
  // Its depth as a listening copy has it: "8-bit", "16-bit decoded".
  const char* listen_depth;
  // The clipping values, as a page gives them: "0 or 255".
  const char* extremes;
  // The extension of the raw sample files that carry it, lower case with
  // the dot: ".ppi".
  std::string_view raw_extension;

  int32_t full_scale;  // 128 or 32768
  uint16_t wave_bits;  // bits of a WAVE sample that plays it: 8 or 16
  // 1, or 2 for ADPCM. At one a byte, samples decode from any byte on; a
  // coded encoding decodes only from a tone's start.
  int samples_per_byte;
  bool wave_is_stored;  // an 8-bit WAVE's body is the stored bytes as they are
  // Its bytes as plain numbers of 8 bits, two's complement once the top
  // bit of each is XORed with `sign_flip`; false for a coded encoding.
  bool linear8;
  uint8_t sign_flip;
  // What applies to making it: dither (a rounding to few bits), the
  // encoder's search.
  bool takes_dither;
  bool takes_search;
  // Its decoder reads a tone once before decoding it (it centres the tone
  // on its mean, as a coupling after the chip does).
  bool surveys;

  // The bytes `samples` samples take (whole blocks where it has blocks).
  int64_t (*bytes_for_samples)(int64_t samples);
  // A decoder from a tone's first byte.
  std::unique_ptr<SampleDecoder> (*decoder)(const DecodeContext& context);
  // A writer from a tone's first sample.
  std::unique_ptr<SampleWriter> (*writer)(const WriterSettings& settings);
};

// Every encoding.
std::span<const SampleEncoding* const> sample_encodings();

// The encodings, one per file.
const SampleEncoding& unsigned8_encoding();  // 8-bit, 128 is silence (PZI)
const SampleEncoding& signed8_encoding();    // 8-bit two's complement (P86)
const SampleEncoding& adpcm_encoding();  // the banks' 4-bit ADPCM, two samples a byte (PPC, PVI)
const SampleEncoding& ssg_level_encoding();  // 4-bit SSG levels, two samples a byte (PPS)

// Samples that `bytes` stored bytes hold (negative stays negative).
int64_t samples_in_bytes(const SampleEncoding& encoding, int64_t bytes);

// The byte that turns each byte of `from` into a byte of `to` by XOR (0
// when they are the same): none when the samples of `from` must be made
// anew to be stored as `to`.
std::optional<uint8_t> stored_flip(const SampleEncoding& from, const SampleEncoding& to);

// The encoding of a raw sample file, from its last extension in any case
// (".pc8", ".ppi", ".adp"); null for any other name.
const SampleEncoding* raw_file_encoding(std::string_view file_name);

// Decodes a tone's bytes, given in order in any number of blocks.
class ToneDecoder {
 public:
  explicit ToneDecoder(const SampleEncoding& encoding, const DecodeContext& context = {})
      : encoding_(&encoding), decoder_(encoding.decoder(context)) {}

  // Where the encoding surveys its tones: reads the tone's `count` bytes
  // from `from` of `source` once, a block at a time. Fails with the
  // system's EIO when the source does not deliver them.
  Status survey(const formats::ByteSource& source, int64_t from, int64_t count);

  // Replaces `samples` with the samples of the next `bytes` of the tone.
  void decode(std::span<const uint8_t> bytes, std::vector<int32_t>& samples);

 private:
  const SampleEncoding* encoding_;
  std::unique_ptr<SampleDecoder> decoder_;
};

// Bytes read from a source at a time.
inline constexpr int64_t kDecodeBlock = int64_t{1} << 20;

// Receives one block of a tone's samples.
using SampleSink = std::function<void(std::span<const int32_t> samples)>;

// Reads `count` bytes of a tone from `from`, kDecodeBlock bytes at a time,
// and hands the samples of each block to `sink`, in order. Fails with the
// system's EIO when the source does not deliver the bytes.
Status decode_tone(const formats::ByteSource& source, int64_t from, int64_t count,
                   const SampleEncoding& encoding, const SampleSink& sink,
                   const DecodeContext& context = {});

}  // namespace bankkit
