// The tone maker in process: which sources pass through as they are, what
// the made tones sound like (quality, level, length, determinism), loops as
// files mark them and as they move with a new rate, and what is refused.
// Sources are written here with libsndfile or built byte by byte.
#include <sndfile.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bankkit/sound/tone_maker.h"
#include "formats/adpcm.h"
#include "formats/byte_source.h"
#include "formats/ppc.h"
#include "support.h"

namespace {

using bankkit::Dither;
using bankkit::SampleEncoding;
using bankkit::ToneFacts;
using bankkit::ToneLoop;
using bankkit::TonePlan;
using bankkit::ToneSource;
using bankkit::ToneTarget;
using testing_support::Bytes;
using testing_support::TempDir;

// The encodings are compared by address: sample8 tests for kU8, and raw_file_encoding is expected
// to return these same objects.
const SampleEncoding* const kU8 = &bankkit::unsigned8_encoding();
const SampleEncoding* const kS8 = &bankkit::signed8_encoding();
const SampleEncoding* const kAdpcm = &bankkit::adpcm_encoding();

// A sine of `amplitude` (full scale 1.0) at `hz`, `n` samples at `rate`.
std::vector<float> sine(double hz, int rate, size_t n, double amplitude) {
  // Sample i is amplitude·sin(2π·hz·i/rate); at 997 Hz and 16540 Hz a cycle spans about 16.6
  // samples.
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  }
  return s;
}

// About 0.891, the amplitude whose peak is -1 dBFS.
const double kMinus1Dbfs = std::pow(10.0, -1.0 / 20);

// An audio file's bytes, written with libsndfile from interleaved frames.
Bytes sound_file(int format, int channels, int rate, const std::vector<float>& interleaved) {
  // libsndfile writes to a path, so the file is written in a temporary folder and its bytes are
  // read back.
  TempDir dir;
  const std::string path = dir.file("sound");
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // EXPECT rather than ASSERT, since gtest's ASSERT works only in functions returning void; if the
  // open fails, empty bytes are returned.
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (f == nullptr) return {};
  // sf_write_float counts single samples, not frames, so for stereo the count is twice the frame
  // count with the channels interleaved.
  const sf_count_t n = static_cast<sf_count_t>(interleaved.size());
  EXPECT_EQ(sf_write_float(f, interleaved.data(), n), n);
  sf_close(f);
  return dir.read("sound");
}

Bytes float_wave(int rate, const std::vector<float>& mono) {
  return sound_file(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, mono);
}

// Holds a run's outcome: whether plan and make both succeeded, the reason of whichever failed, the
// plan, the facts, every byte the sink got in order, and how many times the sink was called.
struct Made {
  bool ok = false;
  std::string error;
  TonePlan plan;
  ToneFacts facts;
  Bytes bytes;
  size_t pieces = 0;
};

// Plans first and stops with the plan's reason if that fails; otherwise it makes the tone with a
// sink that appends and counts each block and returns a default Status, which lets the making go
// on.
Made make(const ToneSource& source, const ToneTarget& target) {
  Made m;
  const bankkit::Result<TonePlan> plan = bankkit::plan_tone(source, target);
  m.ok = plan.ok();
  if (!m.ok) {
    m.error = plan.failure().why;
    return m;
  }
  m.plan = *plan;
  const bankkit::Result<ToneFacts> facts =
      bankkit::make_tone(source, target, m.plan, [&m](std::span<const uint8_t> b) {
        m.bytes.insert(m.bytes.end(), b.begin(), b.end());
        ++m.pieces;
        return bankkit::Status();
      });
  m.ok = facts.ok();
  if (m.ok) {
    m.facts = *facts;
  } else {
    m.error = facts.failure().why;
  }
  return m;
}

Made make_audio(const Bytes& file, const ToneTarget& target) {
  const formats::MemorySource source(file);
  return make(ToneSource::audio(source), target);
}

// Dither defaults to triangular, so tests that need each output sample to equal a computed value
// pass Dither::None.
ToneTarget target_of(const SampleEncoding* encoding, uint32_t rate,
                     Dither dither = Dither::Triangular) {
  ToneTarget t;
  t.encoding = encoding;
  t.rate = rate;
  t.dither = dither;
  return t;
}

// A stored 8-bit sample as a signed number.
int sample8(uint8_t b, const SampleEncoding* encoding) {
  // Unsigned samples are centred on 128, so 0x80 is 0 and 0xC0 is 64; signed ones are two's
  // complement, so 0xFF is -1.
  return encoding == kU8 ? b - 128 : static_cast<int8_t>(b);
}

// SNR in dB of 8-bit samples against the sound they were made from.
double snr8(const Bytes& bytes, const SampleEncoding* encoding,
            const std::vector<float>& reference) {
  // The reference is scaled by 128 to the 8-bit range; samples missing from bytes count as 0, so a
  // short output adds the missing signal to the noise.
  double signal = 0;
  double noise = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    const double want = reference[i] * 128.0;
    const double got = i < bytes.size() ? sample8(bytes[i], encoding) : 0;
    signal += want * want;
    noise += (got - want) * (got - want);
  }
  return 10 * std::log10(signal / noise);
}

// --- Quality ---

TEST(ToneQuality, ASineMadeInto8BitsAtItsRateMeetsItsSignalToNoiseRatio) {
  // Two seconds of a 997 Hz sine at -1 dBFS, made at its own rate, so nothing is resampled and
  // only quantisation and dither add noise.
  const int rate = 16540;
  const std::vector<float> tone = sine(997, rate, 2 * rate, kMinus1Dbfs);
  const Bytes file = float_wave(rate, tone);
  struct Case {
    const SampleEncoding* encoding;
    Dither dither;
    double at_least;
  };
  // Dither adds noise of its own, so its cases have the lower floor, 43.7 dB against 47.0 dB
  // without it, for unsigned and signed output alike.
  for (const Case& c : {Case{kU8, Dither::Triangular, 43.7}, Case{kS8, Dither::Triangular, 43.7},
                        Case{kU8, Dither::None, 47.0}, Case{kS8, Dither::None, 47.0}}) {
    const Made m = make_audio(file, target_of(c.encoding, rate, c.dither));
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_FALSE(m.facts.passed_through);
    EXPECT_FALSE(m.facts.resampled);
    EXPECT_EQ(m.facts.dithered, c.dither == Dither::Triangular);
    EXPECT_EQ(m.bytes.size(), tone.size());
    EXPECT_EQ(m.facts.samples, static_cast<int64_t>(tone.size()));
    EXPECT_EQ(m.facts.clipped, 0);
    EXPECT_NEAR(m.facts.peak_dbfs, -1.0, 0.01);
    EXPECT_GE(snr8(m.bytes, c.encoding, tone), c.at_least)
        << c.encoding->source_text << " dither " << static_cast<int>(c.dither);
  }
}

TEST(ToneQuality, ASineAboveTheNewNyquistFrequencyIsSilenceBetweenItsEdges) {
  // A 12000 Hz sine made at 16540 Hz, whose Nyquist frequency is 8270 Hz, so the resampler must
  // filter the tone out entirely.
  const std::vector<float> tone = sine(12000, 44100, 44100, kMinus1Dbfs);
  const Bytes file = float_wave(44100, tone);
  for (const SampleEncoding* encoding : {kU8, kS8}) {
    const Made m = make_audio(file, target_of(encoding, 16540, Dither::None));
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_TRUE(m.facts.resampled);
    ASSERT_EQ(m.bytes.size(), 16540u);
    const uint8_t midpoint = encoding == kU8 ? 128 : 0;
    // 165 samples at each end go unchecked, where the resampler's filter meets the start and end
    // of the sound.
    const size_t edge = 16540 / 100;
    size_t loud = 0;
    // Counts samples off the midpoint, 128 for unsigned and 0 for signed; with no dither, any
    // leftover of the sine shows here.
    for (size_t i = edge; i < m.bytes.size() - edge; ++i) loud += m.bytes[i] != midpoint;
    EXPECT_EQ(loud, 0u) << encoding->source_text;
  }
}

TEST(ToneQuality, AnAdpcmToneReportsTheEncodersOwnSignalToNoiseRatio) {
  const std::vector<float> tone = sine(440, 16000, 6400, 0.5);
  const Made m = make_audio(float_wave(16000, tone), target_of(kAdpcm, 16000));
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_FALSE(m.facts.dithered);
  ASSERT_EQ(m.bytes.size(), formats::adpcm_encoded_size(tone.size()));
  EXPECT_EQ(m.plan.bytes, static_cast<int64_t>(m.bytes.size()));
  // The samples the encoder took, as its input.
  std::vector<int16_t> pcm(tone.size());
  for (size_t i = 0; i < tone.size(); ++i) {
    // The input as the encoder took it, scaled by 32768 and rounded; the exact match of the
    // encoded bytes below holds the maker to this conversion.
    pcm[i] = static_cast<int16_t>(std::lround(tone[i] * 32768.0));
  }
  ASSERT_TRUE(m.facts.snr_db.has_value());
  // The reported SNR must be exactly that of this input against its decoded ADPCM.
  EXPECT_DOUBLE_EQ(*m.facts.snr_db, formats::snr_db(pcm, formats::decode_adpcm(m.bytes)));
  EXPECT_GT(*m.facts.snr_db, 20.0);
  EXPECT_EQ(m.bytes, formats::encode_adpcm(pcm));
}

// --- Determinism ---

TEST(ToneDither, TheSameSeedGivesTheSameBytesAndAnotherSeedOthers) {
  // 30000 samples at 22050 Hz made at 16540 Hz come to about 22500 bytes, enough that the sink
  // gets more than one block.
  const Bytes file = float_wave(22050, sine(330, 22050, 30000, 0.3));
  ToneTarget target = target_of(kU8, 16540);
  // The seed drives the dither, so the same seed repeats the bytes and another seed changes them.
  target.seed = 5;
  const Made first = make_audio(file, target);
  const Made again = make_audio(file, target);
  target.seed = 6;
  const Made other = make_audio(file, target);
  ASSERT_TRUE(first.ok && again.ok && other.ok);
  EXPECT_EQ(first.bytes, again.bytes);
  EXPECT_NE(first.bytes, other.bytes);
  EXPECT_GT(first.pieces, 1u);  // handed over in blocks
}

// --- Pass-through ---

TEST(TonePlan, PassesThroughWhatTheTargetStoresAsItIs) {
  // Offset 1 and length 4 select 0x7F, 0x80, 0xFF and 0x12; the first and last bytes must never
  // appear in the output.
  const Bytes raw = {0x00, 0x7F, 0x80, 0xFF, 0x12, 0x34};
  const formats::MemorySource source(raw);
  struct Case {
    const SampleEncoding* from;
    uint32_t from_rate;
    const SampleEncoding* to;
    uint32_t to_rate;
    bool gain;
    bool passes;
    bool resign;
  };
  // Bytes pass through only when the rate stays the same, they stay ADPCM or stay 8-bit, and no
  // gain is set; between signed and unsigned they pass with their top bit flipped.
  const Case cases[] = {
      {kU8, 16540, kU8, 16540, false, true, false},
      {kS8, 16540, kU8, 16540, false, true, true},
      {kU8, 16540, kS8, 16540, false, true, true},
      {kS8, 8000, kS8, 8000, false, true, false},
      {kAdpcm, 16000, kAdpcm, 16000, false, true, false},
      {kU8, 16540, kU8, 16000, false, false, false},  // another rate
      {kU8, 16540, kU8, 16540, true, false, false},   // a gain
      {kAdpcm, 16000, kU8, 16000, false, false, false},
      {kS8, 16000, kAdpcm, 16000, false, false, false},
      {kAdpcm, 16000, kAdpcm, 16540, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from->source_text << "@" << c.from_rate << " -> "
                                    << c.to->source_text << "@" << c.to_rate);
    // Two bytes of the file lie outside the range.
    const ToneSource tone = ToneSource::stored(source, 1, 4, *c.from, c.from_rate);
    ToneTarget target = target_of(c.to, c.to_rate);
    // Setting a gain, even one of 0 dB, is enough to stop the pass-through.
    if (c.gain) target.gain_db = 0.0;
    const Made m = make(tone, target);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.plan.pass_through, c.passes);
    EXPECT_EQ(m.facts.passed_through, c.passes);
    if (!c.passes) continue;
    EXPECT_EQ(m.plan.offset, 1);
    EXPECT_EQ(m.plan.length, 4);
    EXPECT_EQ(m.plan.resign, c.resign);
    EXPECT_FALSE(m.facts.dithered);
    Bytes want(raw.begin() + 1, raw.begin() + 5);
    if (c.resign) {
      // Flipping the top bit turns unsigned 0x7F, which is -1, into signed 0xFF, which is also -1.
      for (uint8_t& b : want) b ^= 0x80;
    }
    EXPECT_EQ(m.bytes, want);
  }
  // An audio file is always made, even 8-bit mono at the tone's rate.
  const Bytes wave = sound_file(SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 16540, {0.5f, -0.5f, 0.25f});
  const Made m = make_audio(wave, target_of(kU8, 16540, Dither::None));
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_FALSE(m.plan.pass_through);
  EXPECT_EQ(m.bytes, (Bytes{192, 64, 160}));
}

TEST(TonePlan, KnowsRawSampleFilesByTheirExtension) {
  // The extension is matched without regard to case: .pc8 is signed 8-bit, .ppi unsigned 8-bit,
  // and .adp ADPCM.
  EXPECT_EQ(bankkit::raw_file_encoding("a/kick.pc8"), kS8);
  EXPECT_EQ(bankkit::raw_file_encoding("KICK.PPI"), kU8);
  EXPECT_EQ(bankkit::raw_file_encoding("x.Adp"), kAdpcm);
  // Refused: another extension, an extension that is not last, a bare name, a name that is only
  // the extension, and an extension on a folder instead of the file.
  for (const char* other : {"kick.wav", "kick.pc8.bak", "pc8", ".pc8", "a.pc8/kick"}) {
    EXPECT_EQ(bankkit::raw_file_encoding(other), nullptr) << other;
  }
}

// --- Conversion ---

TEST(ToneConversion, LengthsAfterResamplingLieWithinOneSampleOfTheExactCount) {
  struct Case {
    size_t frames;
    int from;
    uint32_t to;
  };
  for (const Case& c :
       {Case{44100, 44100, 16540}, Case{1000, 8000, 16540}, Case{7, 16540, 11025},
        Case{1, 48000, 16000}, Case{50001, 16000, 16540}, Case{3000, 65535, 1000}}) {
    // For 7 samples from 16540 to 11025 Hz this is about 4.67, so 4 or 5 bytes are accepted.
    const double exact = static_cast<double>(c.frames) * c.to / c.from;
    SCOPED_TRACE(testing::Message() << c.frames << " at " << c.from << " to " << c.to);
    const std::vector<float> tone = sine(100, c.from, c.frames, 0.5);
    // An audio file, and stored 8-bit samples.
    const Made audio = make_audio(float_wave(c.from, tone), target_of(kS8, c.to));
    Bytes raw(c.frames);
    // Scaled by 127, rounded and cast, so negative values become their two's complement bytes as
    // signed 8-bit samples.
    for (size_t i = 0; i < c.frames; ++i) raw[i] = static_cast<uint8_t>(std::lround(tone[i] * 127));
    const formats::MemorySource source(raw);
    const Made stored = make(ToneSource::stored(source, 0, static_cast<int64_t>(raw.size()), *kS8,
                                                static_cast<uint32_t>(c.from)),
                             target_of(kU8, c.to));
    for (const Made* m : {&audio, &stored}) {
      ASSERT_TRUE(m->ok) << m->error;
      EXPECT_LE(std::fabs(static_cast<double>(m->bytes.size()) - exact), 1.0);
      EXPECT_EQ(m->plan.samples, static_cast<int64_t>(m->bytes.size()));
      EXPECT_EQ(m->facts.samples, static_cast<int64_t>(m->bytes.size()));
      EXPECT_DOUBLE_EQ(m->facts.seconds, static_cast<double>(m->bytes.size()) / c.to);
      EXPECT_TRUE(m->facts.resampled);
    }
    // In time with the source: the sine of the source at the new rate.
    for (size_t i = audio.bytes.size() / 4; c.frames >= 1000 && i < audio.bytes.size() * 3 / 4;
         ++i) {
      const double want = 64 * std::sin(2 * M_PI * 100 * static_cast<double>(i) / c.to);
      ASSERT_NEAR(static_cast<int8_t>(audio.bytes[i]), want, 2.5) << i;
    }
  }
}

TEST(ToneConversion, MixesChannelsAndAppliesGainOrNormalisation) {
  const int rate = 16000;
  // The left channel holds a sine at 0.25 and the right is silent, so the mix peaks at 0.125,
  // about -18.06 dBFS, the value of half.
  const std::vector<float> left = sine(500, rate, 4000, 0.25);
  std::vector<float> stereo;
  for (const float v : left) {
    stereo.push_back(v);
    stereo.push_back(0.0f);
  }
  const Bytes file = sound_file(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, stereo);
  const double half = 20 * std::log10(0.125);
  struct Case {
    std::optional<double> gain;
    std::optional<double> normalize;
    double peak;
    bool clips;
  };
  // With no gain the peak is -18.06 dBFS; +6 dB gives -12.06; normalising to -0.5 dBFS reports a
  // gain of about 17.56 dB; +24 dB would reach +5.94 dBFS, past full scale, so samples clip.
  for (const Case& c :
       {Case{std::nullopt, std::nullopt, half, false}, Case{6.0, std::nullopt, half + 6, false},
        Case{std::nullopt, -0.5, -0.5, false}, Case{24.0, std::nullopt, half + 24, true}}) {
    ToneTarget target = target_of(kS8, rate);
    target.gain_db = c.gain;
    target.normalize_dbfs = c.normalize;
    const Made m = make_audio(file, target);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.facts.channels, 2);
    EXPECT_NEAR(m.facts.peak_dbfs, c.peak, 0.05);
    EXPECT_EQ(m.facts.clipped > 0, c.clips);
    EXPECT_EQ(m.facts.gain_db.has_value(), c.gain || c.normalize);
    if (c.normalize) {
      EXPECT_NEAR(*m.facts.gain_db, -0.5 - half, 0.05);
    }
    const auto [low, high] = std::minmax_element(
        m.bytes.begin(), m.bytes.end(),
        [](uint8_t a, uint8_t b) { return static_cast<int8_t>(a) < static_cast<int8_t>(b); });
    // The extremes should sit near 128 times the peak's linear value, capped at full scale, so the
    // clipped case expects about 128 on both sides.
    const double want = 128 * std::min(1.0, std::pow(10.0, c.peak / 20));
    EXPECT_NEAR(static_cast<int8_t>(*high), want, 2.0);
    EXPECT_NEAR(-static_cast<int8_t>(*low), want, 2.0);
  }
}

TEST(ToneConversion, StoredSamplesAreDecodedAndMadeAgainAtAnotherRate) {
  // An ADPCM element made into 8 bits, and 8-bit samples into ADPCM.
  std::vector<int16_t> pcm(3200);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 300 * i / 16000.0)));
  }
  const Bytes adpcm = formats::encode_adpcm(pcm);
  const formats::MemorySource element(adpcm);
  const Made to8 =
      make(ToneSource::stored(element, 0, static_cast<int64_t>(adpcm.size()), *kAdpcm, 16000),
           target_of(kU8, 8000, Dither::None));
  ASSERT_TRUE(to8.ok) << to8.error;
  // 3200 samples at 16000 Hz become 1600 at 8000 Hz, one byte each, the same 1600 bytes the ADPCM
  // took at two samples a byte.
  EXPECT_EQ(to8.bytes.size(), adpcm.size());  // two samples a byte, at half the rate
  EXPECT_NEAR(to8.facts.peak_dbfs, 20 * std::log10(16000 / 32768.0), 0.5);

  const formats::MemorySource eight(to8.bytes);
  const Made back =
      make(ToneSource::stored(eight, 0, static_cast<int64_t>(to8.bytes.size()), *kU8, 8000),
           target_of(kAdpcm, 16000));
  ASSERT_TRUE(back.ok) << back.error;
  // Back at 16000 Hz the 1600 samples become 3200, and the ADPCM holds their encoded size.
  EXPECT_EQ(back.bytes.size(), formats::adpcm_encoded_size(2 * to8.bytes.size()));
  ASSERT_TRUE(back.facts.snr_db.has_value());
}

// Ten minutes of 16-bit stereo at 44.1 kHz, made up as it is read.
class LongWave final : public formats::ByteSource {
 public:
  // 26,460,000 frames; at 4 bytes each the data is 105,840,000 bytes, which still fits the 32-bit
  // sizes in the header.
  static constexpr int64_t kFrames = int64_t{44100} * 600;
  LongWave() {
    const uint32_t data = static_cast<uint32_t>(kFrames * 4);
    // The header comes from make_wave with no data; its RIFF size at byte 4 and its data size at
    // byte 40 are then patched, lowest byte first.
    head_ = testing_support::make_wave(
        {}, {.tag = 1, .channels = 2, .rate = 44100, .align = 4, .bits = 16});
    const uint32_t riff = 36 + data;
    for (int i = 0; i < 4; ++i) {
      head_[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
      head_[40 + i] = static_cast<uint8_t>(data >> (8 * i));
    }
  }
  int64_t size() const override { return 44 + kFrames * 4; }
  int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const override {
    // n is cut to the bytes left, and held at zero when the offset lies past the end.
    n = std::clamp<int64_t>(std::min(n, size() - offset), 0, n);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = offset + i;
      if (at < 44) {
        into[i] = head_[static_cast<size_t>(at)];
      } else {
        // k counts 16-bit values and k/2 is the frame, so both channels get (frame mod 2000)·8 -
        // 8000, from -8000 to 7992; even offsets hold the low byte, since the data starts at the
        // even offset 44.
        const int64_t k = (at - 44) / 2;  // a slow ramp, the same on both channels
        const int16_t v = static_cast<int16_t>((k / 2 % 2000) * 8 - 8000);
        into[i] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> (at % 2 == 0 ? 0 : 8));
      }
    }
    return n;
  }

 private:
  Bytes head_;
};

TEST(ToneConversion, ALongSourceIsMadeInBlocksWithinBoundedMemory) {
  const LongWave wave;
  // ru_maxrss is the peak resident size, in KiB on Linux; the 32 MiB bound is far under the
  // roughly 101 MiB the source would take if held whole.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const ToneSource source = ToneSource::audio(wave);
  const ToneTarget target = target_of(kU8, 16540);
  const bankkit::Result<TonePlan> planned = bankkit::plan_tone(source, target);
  ASSERT_TRUE(planned.ok()) << planned.failure().why;
  const TonePlan& plan = *planned;
  EXPECT_EQ(plan.source_frames, LongWave::kFrames);
  EXPECT_EQ(plan.channels, 2);
  int64_t bytes = 0;
  const bankkit::Result<ToneFacts> made =
      bankkit::make_tone(source, target, plan, [&bytes](std::span<const uint8_t> b) {
        bytes += static_cast<int64_t>(b.size());
        return bankkit::Status();
      });
  ASSERT_TRUE(made.ok()) << made.failure().why;
  EXPECT_EQ(bytes, plan.samples);
  // 600 seconds at 16540 Hz, 9,924,000 bytes.
  EXPECT_EQ(bytes, int64_t{16540} * 600);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed blocks in quarantine: its figure says nothing.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);  // KiB
#endif
}

// --- Refusals ---

TEST(TonePlan, RefusesWhatCannotBeMade) {
  const Bytes empty_audio = sound_file(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, {});
  const Bytes text = testing_support::text_bytes("not a sound at all");
  // 600,000 samples at 16 kHz: more ADPCM than a PPC bank holds.
  const Bytes long_audio =
      sound_file(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, std::vector<float>(600000, 0.0f));
  const Bytes raw(100, 0x80);
  const formats::MemorySource raw_source(raw);
  // A case gives an audio file when audio is set, and otherwise uses its stored source; says need
  // only appear within the failure's reason.
  struct Case {
    const char* what;
    const Bytes* audio;
    ToneSource stored;
    ToneTarget target;
    const char* says;
  };
  ToneTarget both = target_of(kU8, 16540);
  both.gain_db = 1.0;
  both.normalize_dbfs = -1.0;
  ToneTarget small = target_of(kU8, 16540);
  small.max_bytes = 99;
  ToneTarget ppc = target_of(kAdpcm, 16000);
  ppc.max_bytes = formats::kPpcMaxBankSize;  // what a PPC bank holds
  // "outside" asks for 51 bytes from offset 50, one past the 100 the file holds; the PPC case is
  // 600000 samples at two a byte, 300000 bytes against 260928.
  const Case cases[] = {
      {"gain and normalize", nullptr, ToneSource::stored(raw_source, 0, 100, *kU8, 16540), both,
       "a gain and a normalisation cannot both be given"},
      {"no rate", nullptr, ToneSource::stored(raw_source, 0, 100, *kU8, 16540), target_of(kU8, 0),
       "cannot make a tone at 0 Hz"},
      {"outside", nullptr, ToneSource::stored(raw_source, 50, 51, *kU8, 16540),
       target_of(kU8, 16540), "the samples lie outside the file"},
      {"over the limit", nullptr, ToneSource::stored(raw_source, 0, 100, *kS8, 16540), small,
       "the tone would hold 100 bytes, 1 more than the 99 it may hold"},
      {"no audio",
       &empty_audio,
       {},
       target_of(kU8, 16540),
       "WAVE, 16-bit file of no samples: no audio to make a tone of"},
      {"not audio", &text, {}, target_of(kU8, 16540), "not an audio file that libsndfile reads"},
      {"too long for PPC",
       &long_audio,
       {},
       ppc,
       "the tone would hold 300000 bytes, 39072 more than the 260928 it may hold"},
  };
  for (const Case& c : cases) {
    // The optional keeps the audio file's MemorySource alive for the whole case, since the
    // ToneSource made from it is used after the if.
    std::optional<formats::MemorySource> file;
    ToneSource source = c.stored;
    if (c.audio != nullptr) {
      file.emplace(*c.audio);
      source = ToneSource::audio(*file);
    }
    const bankkit::Result<TonePlan> plan = bankkit::plan_tone(source, c.target);
    ASSERT_FALSE(plan.ok()) << c.what;
    const std::string& error = plan.failure().why;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
}

TEST(ToneConversion, ASinkThatRefusesStopsTheMaking) {
  // 100000 samples at 44100 Hz, enough that the sink would be called again if its refusal did not
  // stop the making.
  const Bytes file = float_wave(44100, sine(200, 44100, 100000, 0.5));
  const formats::MemorySource source(file);
  const ToneSource tone = ToneSource::audio(source);
  for (const SampleEncoding* encoding : {kU8, kAdpcm}) {
    const ToneTarget target = target_of(encoding, 16000);
    const bankkit::Result<TonePlan> plan = bankkit::plan_tone(tone, target);
    ASSERT_TRUE(plan.ok()) << plan.failure().why;
    int calls = 0;
    const bankkit::Result<ToneFacts> made =
        bankkit::make_tone(tone, target, *plan, [&calls](std::span<const uint8_t>) {
          ++calls;
          return bankkit::Status(bankkit::Failure{"sink", "refused"});
        });
    ASSERT_FALSE(made.ok());
    // Exactly one call: the first refusal ends the making, for 8-bit and ADPCM alike.
    EXPECT_EQ(calls, 1);
    // The sink's own failure, as it gave it.
    EXPECT_EQ(made.failure().message(), "sink: refused");
  }
}

// --- Loops ---

TEST(ToneLoops, ScaleWithTheRateAndStayWithinTheTone) {
  struct Case {
    int64_t start, end, from, to, length;
    ToneLoop want;
  };
  // The expected loops follow start·to/from and (end + 1)·to/from - 1, each rounded, then kept
  // within length; 100..199 from 8000 to 16000 Hz gives 200 and 400 - 1 = 399.
  const Case cases[] = {
      {0, 767, 16540, 16540, 768, {0, 767}},            // unchanged
      {0, 767, 16000, 8000, 384, {0, 383}},             // whole tone, half the rate
      {100, 199, 8000, 16000, 100000, {200, 399}},      // twice the rate
      {1200, 8000, 44100, 16540, 100000, {450, 3000}},  // 450.07, 3001.0 - 1
      {1, 2, 3, 2, 100, {1, 1}},                        // halves round up: 0.67, 2 - 1
      {10, 99, 1000, 1000, 50, {10, 49}},               // end kept within the tone
      {60, 99, 1000, 1000, 50, {49, 49}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bankkit::scale_loop(c.start, c.end, c.from, c.to, c.length), c.want)
        << c.start << ".." << c.end << " " << c.from << "->" << c.to;
  }
}

// A WAVE file of 16-bit silence whose "smpl" chunk loops `start`..`end`
// (the chunk's end is the last looped frame).
Bytes wave_with_smpl(uint32_t frames, uint32_t start, uint32_t end) {
  using testing_support::put16;
  using testing_support::put32;
  Bytes b = testing_support::text_bytes("RIFF");
  // The RIFF size counts "WAVE", the 24-byte fmt chunk, the 68-byte smpl chunk, and the data
  // chunk's 8-byte header with its samples.
  put32(b, 4 + 24 + 68 + 8 + frames * 2);
  for (const char* part : {"WAVE", "fmt "}) {
    const Bytes t = testing_support::text_bytes(part);
    b.insert(b.end(), t.begin(), t.end());
  }
  // A 16-byte fmt body: PCM, one channel, 8000 Hz, 16000 bytes a second, 2-byte frames, 16 bits.
  put32(b, 16);
  put16(b, 1);
  put16(b, 1);
  put32(b, 8000);
  put32(b, 16000);
  put16(b, 2);
  put16(b, 16);
  const Bytes smpl = testing_support::text_bytes("smpl");
  b.insert(b.end(), smpl.begin(), smpl.end());
  put32(b, 60);
  // Fifteen words: nine for the sampler, among them 125000 ns a sample, which is 8000 Hz, and a
  // count of one loop; then six for the loop, whose start and end are the 12th and 13th words.
  for (const uint32_t v : {0u, 0u, 125000u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, start, end, 0u, 0u}) {
    put32(b, v);
  }
  const Bytes data = testing_support::text_bytes("data");
  b.insert(b.end(), data.begin(), data.end());
  put32(b, frames * 2);
  b.resize(b.size() + frames * 2, 0);
  return b;
}

// An AIFF file of 8-bit silence whose sustain loop runs between markers at
// `start` and `end` (markers lie between frames: the loop's last frame is
// the one before `end`).
Bytes aiff_with_loop(uint32_t frames, uint32_t start, uint32_t end) {
  Bytes b;
  // be writes v big-endian in the given number of bytes, as AIFF stores numbers; tag writes four
  // characters.
  const auto be = [&b](uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto tag = [&b](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
  };
  tag("FORM");
  // The FORM size counts "AIFF", the COMM, MARK and INST chunks with their 8-byte headers (26, 26
  // and 28 bytes), the SSND header with its offset and block size (16 bytes), and one byte per
  // frame.
  be(4 + 26 + 26 + 28 + 16 + frames, 4);
  tag("AIFF");
  tag("COMM");
  // COMM: one channel, the frame count, 8 bits, then the rate as an 80-bit extended float.
  be(18, 4);
  be(1, 2);
  be(frames, 4);
  be(8, 2);
  for (const uint32_t v : {0x40u, 0x0Bu, 0xFAu, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) be(v, 1);  // 8000
  tag("MARK");
  // A 2-byte count, then two markers of 8 bytes each: id, position, and an empty name with its pad
  // byte.
  be(18, 4);
  be(2, 2);
  for (const uint32_t id : {1u, 2u}) {
    be(id, 2);
    be(id == 1 ? start : end, 4);
    be(0, 2);  // no name
  }
  tag("INST");
  be(20, 4);
  // Base note 60, no detune, notes 0 to 127, velocities 0 to 127, then a gain of 0.
  for (const uint32_t v : {60u, 0u, 0u, 127u, 0u, 127u}) be(v, 1);
  be(0, 2);
  for (const uint32_t v : {1u, 1u, 2u, 0u, 0u, 0u}) be(v, 2);  // sustain loop forward 1..2
  tag("SSND");
  be(8 + frames, 4);
  // SSND's offset and block size, both 0, then one zeroed byte per frame.
  be(0, 4);
  be(0, 4);
  b.resize(b.size() + frames, 0);
  return b;
}

TEST(ToneLoops, AFilesFirstLoopIsItsFirstAndLastLoopedFrame) {
  const std::vector<float> silence(1000, 0.0f);
  struct Case {
    const char* what;
    Bytes file;
    std::optional<ToneLoop> want;
  };
  // A WAVE loop's end is already its last frame, while an AIFF end marker lies after it, so 700
  // gives 699; a file with no loop gives no loop, not a failure.
  const Case cases[] = {
      {"WAVE smpl by hand", wave_with_smpl(1000, 100, 199), ToneLoop{100, 199}},
      {"WAVE smpl, one frame", wave_with_smpl(1000, 5, 5), ToneLoop{5, 5}},
      {"AIFF markers", aiff_with_loop(1000, 300, 700), ToneLoop{300, 699}},
      {"no loop", float_wave(8000, silence), std::nullopt},
  };
  for (const Case& c : cases) {
    const formats::MemorySource source(c.file);
    const bankkit::Result<std::optional<ToneLoop>> loop = bankkit::read_source_loop(source);
    ASSERT_TRUE(loop.ok()) << c.what << ": " << loop.failure().why;
    EXPECT_EQ(*loop, c.want) << c.what;
  }
  const Bytes text = testing_support::text_bytes("text");
  const formats::MemorySource source(text);
  // Text that is no audio file is a failure, not an empty loop.
  EXPECT_FALSE(bankkit::read_source_loop(source).ok());
}

}  // namespace

// The cut, on 8-bit samples made at the source's rate without dither, so
// that every kept sample is the source's own: the tail after the last
// sample at the threshold goes, the head too with trim_start, the fade
// scales the last samples down to the cut, and max_seconds bounds what is
// kept. The default silent end is the writer's to tell (audible_bytes).
TEST(ToneCut, TrimFadeAndLengthKeepTheSourcesOwnSamples) {
  // 0, 0, then 64 at 100 (-6 dBFS), then 4 samples at 2/128 (-36 dBFS), then silence.
  Bytes stored(2, 128);
  // Unsigned, so 228 is 100 above the centre and 130 is 2 above; 100 samples in all at 8000 Hz,
  // 0.0125 s.
  stored.insert(stored.end(), 64, 228);
  stored.insert(stored.end(), 4, 130);
  stored.insert(stored.end(), 30, 128);
  const formats::MemorySource file(stored);
  const ToneSource source =
      ToneSource::stored(file, 0, static_cast<int64_t>(stored.size()), *kU8, 8000);
  struct Case {
    const char* name;
    bankkit::ToneCut cut;
    size_t from;      // the first source sample kept
    size_t count;     // samples kept
    size_t fade;      // of them, faded at the end
    int64_t audible;  // the bytes up to the last one not silent
  };
  // Trimming at -20 dBFS drops the four samples at -36 and the silence after them, keeping 2 + 64
  // = 66; at -40 those four stay, 70; trim_start also drops the two leading zeros; 0.004 s at 8000
  // Hz keeps 32; a fade of 0.001 s is 8 samples.
  const std::vector<Case> cases = {
      {"no cut: only the silent end is told", {}, 0, 100, 0, 70},
      {"trim -20: the quiet tail goes", {-20.0}, 0, 66, 0, 66},
      {"trim -40: the quiet samples stay", {-40.0}, 0, 70, 0, 70},
      {"trim -20 with the start", {-20.0, true}, 2, 64, 0, 64},
      {"max 0.004 s", {std::nullopt, false, 0, 0.004}, 0, 32, 0, 32},
      {"trim -20, fade of 8 samples", {-20.0, false, 0.001}, 0, 66, 8, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToneTarget target = target_of(kU8, 8000, Dither::None);
    target.cut = c.cut;
    const Made m = make(source, target);
    ASSERT_TRUE(m.ok) << m.error;
    // Only an empty cut lets the stored bytes pass through as they are.
    EXPECT_EQ(m.plan.pass_through, !c.cut.any());
    EXPECT_EQ(m.plan.samples, static_cast<int64_t>(c.count));
    ASSERT_EQ(m.bytes.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) {
      const int want = stored[c.from + i] - 128;
      const size_t left = c.count - i;  // 1 for the last sample kept
      // With a fade of 8 the last kept sample is scaled by 1/9 and the eighth from the end by 8/9,
      // so the last 100 becomes 11 after rounding half up.
      const double scale = left <= c.fade ? static_cast<double>(left) / (c.fade + 1) : 1.0;
      EXPECT_EQ(m.bytes[i] - 128, static_cast<int>(std::floor(want * scale + 0.5))) << i;
    }
    // audible_bytes is checked only for tones that are made, not passed through.
    if (!m.plan.pass_through) {
      EXPECT_EQ(m.facts.audible_bytes, c.audible);
    }
    // source_seconds stays the source's 100 samples at 8000 Hz, whatever the cut keeps.
    EXPECT_DOUBLE_EQ(m.facts.source_seconds, 100.0 / 8000);
  }
}

// A tone whose every sample lies below the threshold keeps nothing; the
// other encodings tell their silent ends too: ADPCM in whole blocks whose
// samples decode within its least step of 0.
TEST(ToneCut, NothingAboveTheThresholdAndTheSilentEndsOfAdpcm) {
  // Amplitude 0.001 lies below the -40 dBFS threshold, so the plan keeps no samples, yet the
  // making still succeeds with no bytes.
  const std::vector<float> quiet = sine(440, 16000, 1600, 0.001);  // -60 dBFS
  ToneTarget pzi = target_of(kU8, 16000, Dither::None);
  pzi.cut.trim_dbfs = -40.0;
  const Made none = make_audio(float_wave(16000, quiet), pzi);
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.plan.samples, 0);
  EXPECT_TRUE(none.bytes.empty());

  // 640 samples of sound, then silence to 6400 in all, which makes 3200 bytes of ADPCM.
  std::vector<float> tone = sine(440, 16000, 640, 0.5);
  tone.resize(6400, 0.0f);  // 0.04 s of sound, then 0.36 s of silence
  const Made adpcm = make_audio(float_wave(16000, tone), target_of(kAdpcm, 16000));
  ASSERT_TRUE(adpcm.ok) << adpcm.error;
  EXPECT_EQ(adpcm.bytes.size(), 3200u);
  // The sound's 640 samples fill blocks 0 to 9; the decoder's step takes a
  // few blocks to settle after it, and the 90 silent blocks after that go.
  EXPECT_GE(adpcm.facts.audible_bytes, 320);
  // 320 bytes is 10 blocks of 32, and 448 allows four more while the step settles; audible_bytes
  // must fall on a block edge.
  EXPECT_LE(adpcm.facts.audible_bytes, 448);
  EXPECT_EQ(adpcm.facts.audible_bytes % 32, 0);
}
