// bankkit encode, decode and unpack --wav: the audio path in process (mixing,
// conversion, resampling) and the commands as
// processes on audio files written here with libsndfile.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bankkit/sound/audio_input.h"
#include "formats/adpcm.h"
#include "formats/byte_source.h"
#include "formats/p86.h"
#include "formats/wave.h"
#include "support.h"

namespace {

using testing_support::Bytes;
using testing_support::read_wave;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::WaveFacts;
using Samples = std::vector<int16_t>;

// Runs the bankkit program on `args` through the shared support helper; the tests create inputs
// with `dir` and pass bare file names, so the command finds them inside that temporary folder.
RunResult bankkit(const TempDir& dir, const std::vector<std::string>& args) {
  return testing_support::bankkit_run(dir, args);
}

// A decaying major triad, `n` samples at 16 kHz, peaking near 0.6 of full
// scale.
Samples chord(size_t n = 16000) {
  Samples s(n);
  for (size_t i = 0; i < n; ++i) {
    // Time in seconds of sample i at 16 kHz; each partial is scaled by exp(-t / 0.4), so the sound
    // falls to about 37% of its start after 6400 samples.
    const double t = static_cast<double>(i) / 16000;
    double v = 0;
    for (const double f : {261.6, 329.6, 392.0})
      v += 7000 * std::exp(-t / 0.4) * std::sin(2 * M_PI * f * t);
    // lround rounds halves away from zero before the value is narrowed to 16 bits.
    s[i] = static_cast<int16_t>(std::lround(v));
  }
  return s;
}

// Writes interleaved float frames, as they are, into a float WAVE or other
// float format with libsndfile.
void write_floats(const std::string& path, int format, int channels, int rate,
                  const std::vector<float>& interleaved) {
  // Zero-initialised so that only rate, channel count and format are set; libsndfile needs those
  // three filled in to open a file for writing.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // ASSERT_* returns from this void function on failure, so nothing is written to a file that did
  // not open; sf_strerror(nullptr) reports the error of the last failed open.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // libsndfile counts items, not frames, so the whole interleaved length is passed; it should be a
  // multiple of `channels`.
  const sf_count_t n = static_cast<sf_count_t>(interleaved.size());
  ASSERT_EQ(sf_write_float(f, interleaved.data(), n), n);
  // Closing writes the header with the final length; the file is complete only after this call.
  sf_close(f);
}

// Writes interleaved 16-bit frames with libsndfile in any format it
// writes: as s * 65536 into integer formats (every one but 8-bit holds it
// exactly), as s / 32768 into float.
void write_sound(const std::string& path, int format, int channels, int rate,
                 const Samples& interleaved) {
  // SF_FORMAT_SUBMASK isolates the encoding from the container, so a float WAVE and a float file
  // in another container take the same path.
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    std::vector<float> scaled(interleaved.size());
    // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
    for (size_t i = 0; i < scaled.size(); ++i) scaled[i] = interleaved[i] / 32768.0f;
    write_floats(path, format, channels, rate, scaled);
    return;
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const sf_count_t n = static_cast<sf_count_t>(interleaved.size());
  std::vector<int> wide(interleaved.size());
  // For 1000 the int is 65536000; -32768 becomes -2147483648 and 32767 becomes 2147418112, so the
  // product stays within int.
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = interleaved[i] * 65536;
  // sf_write_int also counts items; a short count fails the assertion and leaves the helper.
  ASSERT_EQ(sf_write_int(f, wide.data(), n), n);
  sf_close(f);
}

// The in-process encoding that the command's output is compared with byte for byte; its default
// width is the same constant the command is expected to use when no --search is given.
Bytes adpcm_bytes(const Samples& s, int width = formats::kDefaultSearch) {
  return formats::encode_adpcm(s, width);
}

// The SNR that encode prints, or NaN.
double printed_snr(const std::string& out) {
  // stod parses the number that follows "SNR " and ignores the text after it; a missing SNR yields
  // NaN, which fails both EXPECT_NEAR and EXPECT_GE, and "SNR " followed by no number makes stod
  // throw.
  const size_t at = out.find("SNR ");
  return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + 4));
}

// ---------------------------------------------------------------------------
// The audio path in process

TEST(AudioPath, MixesChannelsToTheirMeanAndSilencesWhatIsNoNumber) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each case gives interleaved input, its channel count, and the mono values expected to be
  // appended.
  struct Case {
    std::vector<float> in;
    int channels;
    std::vector<float> mono;
  };
  // Worked: with 2 channels, (0.5, 0.25) averages to 0.375 and (-1, 1) to 0; with 3 channels the
  // infinite sample counts as 0, so (inf, 0.6, 0) gives 0.2; a channel count of 0 appends nothing.
  const Case cases[] = {
      {{0.5f, -0.25f, nan}, 1, {0.5f, -0.25f, 0.0f}},
      {{0.5f, 0.25f, -1.0f, 1.0f, 0.75f}, 2, {0.375f, 0.0f}},  // a partial frame is dropped
      {{0.3f, 0.3f, 0.3f, inf, 0.6f, 0.0f}, 3, {0.3f, 0.2f}},
      {{0.5f}, 0, {}},
  };
  for (const Case& c : cases) {
    // The sentinel shows that mix_to_mono appends after what the vector already holds; the size
    // check then requires exactly one more element than the expected mono count.
    std::vector<float> mono{9.0f};  // appended to
    bankkit::mix_to_mono(c.in, c.channels, mono);
    ASSERT_EQ(mono.size(), c.mono.size() + 1) << c.channels;
    // Indices are offset by one to skip the sentinel; EXPECT_FLOAT_EQ allows a few ULPs, so the
    // averages need not be bit-exact.
    for (size_t i = 0; i < c.mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i + 1], c.mono[i]) << i;
  }
}

TEST(AudioPath, ResampledLengthsRoundToTheNearest) {
  struct Case {
    int64_t frames, from, to, length;
  };
  // 3 frames from 44100 to 16000 Hz is 1.09 and rounds to 1; 1 frame from 48000 to 1000 Hz is 0.02
  // yet stays 1, so a non-empty input keeps at least one frame; 0 stays 0; 2^40 frames from 1 Hz
  // to 10 MHz would be about 1.1e19, past int64_t, and the expected result is 2^62.
  const Case cases[] = {{44100, 44100, 16000, 16000},
                        {3, 44100, 16000, 1},
                        {1, 48000, 1000, 1},
                        {11025, 22050, 16000, 8000},
                        {7, 16000, 16000, 7},
                        {0, 8000, 16000, 0},
                        {int64_t{1} << 40, 1, 10000000, int64_t{1} << 62}};
  for (const Case& c : cases)
    EXPECT_EQ(bankkit::resampled_length(c.frames, c.from, c.to), c.length) << c.frames;
}

// ---------------------------------------------------------------------------
// bankkit encode

struct InputCase {
  const char* name;
  const char* file;
  // A libsndfile major format ORed with a subtype; write_sound switches on the subtype, and the
  // unsigned 8-bit one changes the expected samples below.
  int format;
  int channels;
  int rate;
};

TEST(BankkitEncode, ReadsEveryDepthAndContainerAndEncodesWhatTheyHold) {
  const InputCase cases[] = {
      {"unsigned 8-bit", "u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 16000},
      {"16-bit", "s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000},
      {"24-bit", "s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 16000},
      {"32-bit", "s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 16000},
      {"float", "f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 16000},
      {"stereo", "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16000},
      {"FLAC", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16000},
      {"AIFF", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 16000},
      {"another rate", "r22050.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050},
  };
  // 8000 samples, half a second at 16 kHz, the one source for every container and depth.
  const Samples s = chord(8000);
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Stereo: the chord left, a quarter of it (negated) right; the mean is
    // what the encoder gets.
    Samples frames;
    // Starts as the mono chord; only the stereo and unsigned 8-bit cases rewrite it to what the
    // encoder should receive.
    Samples expected = s;
    for (size_t i = 0; i < s.size(); ++i) {
      frames.push_back(s[i]);
      if (c.channels == 2) {
        // Integer division truncates toward zero: s = 1001 gives -250.
        const int16_t right = static_cast<int16_t>(-s[i] / 4);
        frames.push_back(right);
        // For s = 1001 the pair sums to 751, and the mean 375.5 rounds away from zero to 376.
        expected[i] = static_cast<int16_t>(std::lround((s[i] + right) / 2.0));
      }
      // Unsigned 8-bit keeps only the high byte; the arithmetic shift floors, so 1000 becomes 768
      // and -1000 becomes -1024.
      if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8)
        expected[i] = static_cast<int16_t>((s[i] >> 8) * 256);
    }
    // For stereo `frames` holds 16000 values, which libsndfile writes as 8000 frames.
    write_sound(dir.file(c.file), c.format, c.channels, c.rate, frames);

    const RunResult r = bankkit(dir, {"encode", c.file, "out.adp"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes out = dir.read("out.adp");
    const double seconds = 8000.0 / c.rate;
    // At 22050 Hz the clip lasts 0.3628 s, 5804.99 samples at 16 kHz, which the +0.5 and
    // truncation turn into 5805.
    const size_t samples = c.rate == 16000 ? 8000 : static_cast<size_t>(seconds * 16000 + 0.5);
    EXPECT_EQ(out.size(), formats::adpcm_encoded_size(samples));
    // Only the start of the duration is pinned: every clip here is under a second, so it prints as
    // "0." followed by digits left unchecked.
    const std::string wrote = "wrote out.adp (" + std::to_string(out.size()) +
                              " bytes): " + std::to_string(samples) + " samples (0.";
    EXPECT_NE(r.out.find(wrote), std::string::npos) << r.out;
    // No --search was given, so the reported width 12 is the default that adpcm_bytes also uses
    // for the comparison below.
    EXPECT_NE(r.out.find("at 16000 Hz, search 12, SNR "), std::string::npos) << r.out;
    if (c.rate == 16000) {
      // With no resampling the command must produce exactly the in-process encoding of what it
      // read; the SNR it prints must match the one computed from the decoded output to within
      // 0.005 dB.
      EXPECT_EQ(out, adpcm_bytes(expected));
      EXPECT_NEAR(printed_snr(r.out), formats::snr_db(expected, formats::decode_adpcm(out)), 0.005);
    } else {
      // A resampled signal cannot be reproduced here byte for byte, so only the report and a 30 dB
      // floor on quality are checked.
      EXPECT_NE(r.out.find("resampled from 22050 Hz to 16000 Hz"), std::string::npos);
      EXPECT_GE(printed_snr(r.out), 30.0) << r.out;
    }
    // "mixed" must appear for the stereo file and for no other.
    EXPECT_EQ(r.out.find("mixed") != std::string::npos, c.channels == 2) << r.out;
    // None of these inputs may produce a warning.
    EXPECT_EQ(r.err, "");
  }
}

// A RIFF WAVE file with the given format tag and a data chunk.
Bytes wave_with_tag(uint16_t tag, const Bytes& data) {
  // A 16 kHz 16-bit mono layout, so the format tag is the only thing that can make the file
  // unreadable.
  testing_support::WaveShape shape;
  shape.tag = tag;
  shape.rate = 16000;
  shape.align = 2;
  shape.bits = 16;
  return testing_support::make_wave(data, shape);
}

// `n` silent 16-bit samples at 1 Hz.
Bytes wave_at_1hz(uint32_t n) {
  // Rate 1 Hz, one channel, 16 bits; `n` is widened before doubling so the byte count is computed
  // in size_t.
  return testing_support::pcm_wave(1, 1, 16, Bytes(size_t{n} * 2, 0));
}

TEST(BankkitEncode, RoundsTo16BitsAndClipsWhatLiesBeyondFullScale) {
  // Float samples as they are stored, and the 16-bit samples they become
  // (no number is silence).
  const std::vector<float> in = {0.0f, 1.0f / 32768,  -1.0f,        0.99999f,     1.0f, 1.5f, -2.0f,
                                 0.5f, std::nanf(""), 2.5f / 32768, -2.5f / 32768};
  // 1/32768 becomes 1; 0.99999 scales to 32767.67 and 1.0 to 32768, both held at 32767; 0.5
  // becomes 16384; ±2.5/32768 rounds away from zero to ±3; NaN becomes 0.
  const Samples expected = {0, 1, -32768, 32767, 32767, 32767, -32768, 16384, 0, 3, -3};
  TempDir dir;
  write_floats(dir.file("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 16000, in);
  const RunResult r = bankkit(dir, {"encode", "in.wav", "out.adp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("out.adp"), adpcm_bytes(expected));
  // Only 1.5 and -2.0 lie beyond full scale; 1.0 and 0.99999 reach 32767 through rounding and are
  // not counted.
  EXPECT_EQ(r.err, "bankkit: warning: in.wav: 2 samples lay beyond full scale and were clipped\n");
}

TEST(BankkitEncode, RefusesWhatHoldsNoAudioItCanReadAndWritesNothing) {
  struct Case {
    const char* name;
    Bytes content;  // empty with `directory`: a directory
    bool directory;
    std::string err;  // ends in "..." for a start
  };
  const std::string e = "bankkit: error: ";
  const Case cases[] = {
      {"empty.wav", {}, false, e + "empty.wav: the file is empty; nothing was written\n"},
      {"notes.wav", testing_support::text_bytes("a text, not a sound\n"), false,
       e + "notes.wav: not an audio file that libsndfile reads (..."},
      {"wma.wav", wave_with_tag(0x0161, testing_support::pattern(400, 1)), false,
       e + "wma.wav: a WAVE file in an encoding that libsndfile cannot read (format tag 0x0161): "
           "..."},
      {"silent.wav", wave_with_tag(1, {}), false,
       e + "silent.wav: holds no audio: 0 samples (WAVE, 16-bit); nothing was written\n"},
      // 67,109 samples at 1 Hz would become 2^30 + 1,920 at 16 kHz.
      {"hz1.wav", wave_at_1hz(67109), false,
       e + "hz1.wav: 67109 samples at 1 Hz become 1073744000 at 16000 Hz, more than the "
           "1073741824 that one run encodes; nothing was written\n"},
      {"folder.wav", {}, true, e + "folder.wav: Is a directory\n"},
      {"missing.wav", {}, false, e + "missing.wav: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.directory) {
      // A directory under the input's name, so reading it as a file fails with the system's
      // message.
      std::filesystem::create_directory(dir.file(c.name));
    } else if (std::string(c.name) != "missing.wav") {
      dir.write(c.name, c.content);
    }
    // Taken before the run so that the comparison afterwards proves no output, partial or whole,
    // was left behind.
    const std::vector<std::string> before = dir.listing();
    const RunResult r = bankkit(dir, {"encode", c.name, "out.adp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Cases ending in "..." carry libsndfile's own message after a known start, so only that start
    // and the closing "; nothing was written" are compared.
    if (c.err.ends_with("...")) {
      EXPECT_EQ(r.err.substr(0, c.err.size() - 3), c.err.substr(0, c.err.size() - 3));
      EXPECT_TRUE(r.err.ends_with("; nothing was written\n")) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(dir.listing(), before);
  }
}

TEST(BankkitEncode, TakesTheSearchWidthAndRateAndReplacesOnlyWithForce) {
  TempDir dir;
  const Samples s = chord(2000);
  write_sound(dir.file("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, s);
  // Widths 1 and 256 are both accepted; each output is compared with the in-process encoding at
  // the same width, so the option must reach the encoder.
  for (const int width : {1, 256}) {
    const RunResult r = bankkit(dir, {"encode", "--search", std::to_string(width), "in.wav",
                                      "w" + std::to_string(width) + ".adp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("w" + std::to_string(width) + ".adp"), adpcm_bytes(s, width));
  }
  // 2000 samples at 16 kHz become 1000 at 8000 Hz, 0.125 s.
  const RunResult slow = bankkit(dir, {"encode", "--rate", "8000", "in.wav", "r8000.adp"});
  ASSERT_EQ(slow.status, 0) << slow.err;
  EXPECT_EQ(dir.read("r8000.adp").size(), formats::adpcm_encoded_size(1000));
  EXPECT_NE(slow.out.find("1000 samples (0.125 s) at 8000 Hz"), std::string::npos) << slow.out;

  // Usage errors, refusals, and --force.
  const std::vector<std::string> before = dir.listing();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string e = "bankkit: error: ";
  // Status 2 marks usage errors (a width of 0 or 1025 and a rate of 999 are out of range, their
  // texts unpinned); status 1 marks refusals of well-formed commands.
  const Case cases[] = {
      {{"encode", "--search", "0", "in.wav", "x.adp"}, 2, ""},
      {{"encode", "--search", "1025", "in.wav", "x.adp"}, 2, ""},
      {{"encode", "--rate", "999", "in.wav", "x.adp"}, 2, ""},
      {{"encode", "in.wav"}, 2, e + "OUTPUT is required (see bankkit encode --help)\n"},
      {{"encode", "in.wav", "sub/"}, 2, e + "sub/: names a directory; name the output file\n"},
      {{"encode", "in.wav", "w1.adp"}, 1, e + "w1.adp: exists (--force replaces it)\n"},
      {{"encode", "--force", "in.wav", "in.wav"},
       1,
       e + "in.wav: is the input being read, which is never replaced\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = bankkit(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    // Every failing run prints exactly one line to stderr, even where its text is not compared.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(dir.listing(), before);
  // The refused overwrite left the width-1 encoding in place.
  EXPECT_EQ(dir.read("w1.adp"), adpcm_bytes(s, 1));
  ASSERT_EQ(bankkit(dir, {"encode", "--force", "in.wav", "w1.adp"}).status, 0);
  // With --force the file now holds the default-width encoding.
  EXPECT_EQ(dir.read("w1.adp"), adpcm_bytes(s));
}

// ---------------------------------------------------------------------------
// bankkit decode

TEST(BankkitDecode, GivesTheKnownSamplesOfACodeSequence) {
  TempDir dir;
  // Worked by hand in adpcm_test: codes 4 5 6 3 A 9 from value 0, step 127.
  dir.write("known.adp", Bytes{0x45, 0x63, 0xA9});
  const RunResult r = bankkit(dir, {"decode", "--rate", "8000", "known.adp", "known.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 56 bytes is a 44-byte WAVE header plus 6 samples of 2 bytes; 6 samples at 8000 Hz last 0.00075
  // s, printed as 0.001.
  EXPECT_EQ(r.out,
            "decoded known.adp (3 bytes)\n"
            "wrote known.wav (56 bytes): 6 samples (0.001 s), 16-bit mono at 8000 Hz\n");
  const WaveFacts w = read_wave(dir.read("known.wav"));
  // The --rate given to decode is what the header records.
  EXPECT_EQ(w.format.sample_rate, 8000u);
  EXPECT_EQ(w.format.bits_per_sample, 16);
  EXPECT_EQ(w.samples, (Samples{142, 351, 744, 1167, 898, 755}));
}

TEST(BankkitDecode, RoundTripsRawFilesAndBankElements) {
  TempDir dir;
  // 16000 samples, one second at 16 kHz.
  const Samples s = chord();
  write_sound(dir.file("chord.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, s);
  ASSERT_EQ(bankkit(dir, {"encode", "chord.wav", "chord.adp"}).status, 0);
  const Bytes adp = dir.read("chord.adp");
  // Two samples a byte: 16000 samples give 8000 bytes, 250 blocks of 32.
  ASSERT_EQ(adp.size(), 8000u);

  // The bank holds the element as 5, after a block of element 2.
  const Bytes other = testing_support::pattern(32, 9);
  // Element 2 spans block 38 alone, the 32 bytes of `other`; element 5 spans blocks 39 to 288, 250
  // blocks, exactly the 8000 ADPCM bytes that follow.
  dir.write("kit.ppc", testing_support::make_ppc({{2, {38, 38}}, {5, {39, 38 + 250}}},
                                                 testing_support::concat({other, adp})));
  ASSERT_EQ(bankkit(dir, {"decode", "chord.adp", "raw.wav"}).status, 0);
  const RunResult r = bankkit(dir, {"decode", "kit.ppc", "--element", "5", "element.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The report names the element and its 8000 bytes.
  EXPECT_TRUE(r.out.starts_with("decoded kit.ppc element 5 (8000 bytes)\n")) << r.out;

  const Samples raw = read_wave(dir.read("raw.wav")).samples;
  EXPECT_EQ(raw, formats::decode_adpcm(adp));
  // Decoding the element from the bank must give the same samples as decoding the raw file.
  EXPECT_EQ(read_wave(dir.read("element.wav")).samples, raw);
  EXPECT_GE(formats::snr_db(s, raw), 36.5);  // the codec's floor for this chord
}

TEST(BankkitDecode, RefusesWhatItCannotDecodeAndSaysWhatTheBankHolds) {
  TempDir dir;
  const Bytes data = testing_support::pattern(96, 4);
  // Element 0 takes block 38 and element 7 blocks 39 and 40: 96 bytes in all, exactly the data
  // given.
  dir.write("kit.ppc", testing_support::make_ppc({{0, {38, 38}}, {7, {39, 40}}}, data));
  // Element 3 runs 64 bytes past the end of the file, element 4 lies past it.
  dir.write("cut.ppc", testing_support::make_ppc({{3, {38, 40}}, {4, {60, 61}}},
                                                 Bytes(data.begin(), data.begin() + 32)));
  // One element, so the messages use the "element 9 only" wording.
  dir.write("one.ppc", testing_support::make_ppc({{9, {38, 38}}}, Bytes(32, 0x11)));
  dir.write("none.ppc", testing_support::make_ppc({}, {}));
  dir.write("raw.ppc", data);  // named as a bank, but no magic
  // A bank under an .adp name: the decoder goes by the bytes and asks for --element.
  dir.write("bank.adp", testing_support::make_ppc({{1, {38, 38}}}, Bytes(32, 0x22)));
  dir.write("drums.pzi", testing_support::make_pzi({{0, 0, 10, -1, -1, 8000}}, Bytes(10, 0x80)));
  dir.write("empty.adp", Bytes{});
  const std::vector<std::string> before = dir.listing();

  const std::string e = "bankkit: error: ";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // kit.ppc is described as "0 and 7 (2 in all)", a single element as "element 9 only", an empty
  // bank as "no elements"; the last two cases are usage errors, status 2, their texts unpinned.
  const Case cases[] = {
      {{"kit.ppc", "o.wav"},
       1,
       e + "kit.ppc: a PPC bank with elements 0 and 7 (2 in all); name one with --element N\n"},
      {{"kit.ppc", "--element", "3", "o.wav"},
       1,
       e + "kit.ppc: no element 3; the bank holds elements 0 and 7 (2 in all)\n"},
      {{"one.ppc", "--element", "200", "o.wav"},
       1,
       e + "one.ppc: no element 200; the bank holds element 9 only\n"},
      {{"none.ppc", "--element", "0", "o.wav"},
       1,
       e + "none.ppc: no element 0; the bank holds no elements\n"},
      {{"bank.adp", "o.wav"},
       1,
       e + "bank.adp: a PPC bank with element 1 only; name one with --element N\n"},
      {{"raw.ppc", "--element", "0", "o.wav"},
       1,
       e + "raw.ppc: raw ADPCM, not a PPC or PVI bank (it lacks their magics), so it has no "
           "elements; leave out --element\n"},
      {{"drums.pzi", "o.wav"},
       1,
       e + "drums.pzi: a PZI bank, which holds 8-bit samples, not ADPCM (bankkit unpack takes "
           "it apart; --raw decodes its bytes anyway)\n"},
      {{"cut.ppc", "--element", "4", "o.wav"},
       1,
       e + "cut.ppc: element 4 has no bytes in the file to decode (64 bytes at 1760)\n"},
      {{"empty.adp", "o.wav"}, 1, e + "empty.adp: the file is empty; there is nothing to decode\n"},
      {{"kit.ppc", "--element", "-1", "o.wav"}, 2, ""},
      {{"kit.ppc", "--element", "7", "--rate", "0", "o.wav"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"decode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The first two arguments tell the cases apart in a failure report.
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const RunResult r = bankkit(dir, args);
    EXPECT_EQ(r.status, c.status);
    // Refusals print nothing on stdout.
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // No case left an output file behind.
  EXPECT_EQ(dir.listing(), before);

  // Raw ADPCM whatever its name; an element running past the end is cut
  // there, with a warning.
  ASSERT_EQ(bankkit(dir, {"decode", "raw.ppc", "raw.wav"}).status, 0);
  // raw.ppc lacks the magic, so all 96 bytes decode as plain ADPCM.
  EXPECT_EQ(read_wave(dir.read("raw.wav")).samples, formats::decode_adpcm(data));
  const RunResult cut = bankkit(dir, {"decode", "cut.ppc", "--element", "3", "cut.wav"});
  ASSERT_EQ(cut.status, 0) << cut.err;
  // Element 3 claims blocks 38 to 40, 96 bytes, but only 32 of them are in the file; the rest of
  // the warning is not pinned.
  EXPECT_TRUE(cut.err.starts_with("bankkit: warning: cut.ppc: element 3: only 32 of its 96 "))
      << cut.err;
  EXPECT_TRUE(cut.err.ends_with("; decoding those\n")) << cut.err;
  // The output holds exactly the samples of the 32 bytes present.
  EXPECT_EQ(read_wave(dir.read("cut.wav")).samples,
            formats::decode_adpcm(Bytes(data.begin(), data.begin() + 32)));
}

// ---------------------------------------------------------------------------
// bankkit unpack --wav

TEST(BankkitUnpackWav, WritesAWaveToListenToBesideEachElementAndSlot) {
  TempDir dir;
  const Samples s = chord(640);
  const Bytes adp = adpcm_bytes(s);  // 320 bytes
  const Bytes other = testing_support::pattern(64, 2);
  // Element 1 spans blocks 38 to 47, ten blocks or the 320 bytes of `adp`; element 4 spans blocks
  // 48 and 49, the 64 bytes of `other`.
  dir.write("kit.ppc", testing_support::make_ppc({{1, {38, 47}}, {4, {48, 49}}},
                                                 testing_support::concat({adp, other})));
  // A P86 bank with slots 0 (101 bytes) and 2 (6 bytes).
  formats::P86Plan plan;
  plan.slots[0] = {formats::kP86DataStart, 101};
  plan.slots[2] = {formats::kP86DataStart + 101, 6};
  // The total counts the data start offset plus the 107 sample bytes of both slots.
  plan.total = formats::kP86DataStart + 107;
  const Bytes pcm = testing_support::pattern(107, 5);
  dir.write("kit.P86", testing_support::concat({formats::serialize_p86_table(plan), pcm}));

  struct Case {
    std::vector<std::string> args;
    std::string folder;
    std::vector<std::string> wavs;
    std::vector<Samples> samples;
    uint32_t rate;
    uint16_t bits;
  };
  Samples slot0;
  Samples slot2;
  for (size_t i = 0; i < 107; ++i)
    (i < 101 ? slot0 : slot2).push_back(static_cast<int16_t>(static_cast<int8_t>(pcm[i]) * 256));
  const Case cases[] = {
      {{"kit.ppc", "-o", "ppc"},
       "ppc",
       {"tone001.wav", "tone004.wav"},
       {formats::decode_adpcm(adp), formats::decode_adpcm(other)},
       16000,
       16},
      {{"kit.ppc", "-o", "slow", "--rate", "8000"},
       "slow",
       {"tone001.wav", "tone004.wav"},
       {formats::decode_adpcm(adp), formats::decode_adpcm(other)},
       8000,
       16},
      {{"kit.P86", "-o", "p86"}, "p86", {"tone000.wav", "tone002.wav"}, {slot0, slot2}, 16540, 8},
  };
  // P86 slots are expected as 8-bit WAVEs at 16540 Hz, PPC elements as 16-bit at 16000 Hz unless
  // --rate says otherwise.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<std::string> args = {"unpack", "--wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = bankkit(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < c.wavs.size(); ++i) {
      const Bytes file = dir.read(c.folder + "/" + c.wavs[i]);
      const WaveFacts w = read_wave(file);
      EXPECT_EQ(w.format.channels, 1);
      EXPECT_EQ(w.format.sample_rate, c.rate);
      EXPECT_EQ(w.format.bits_per_sample, c.bits);
      EXPECT_EQ(w.samples, c.samples[i]) << c.wavs[i];
      // Each WAVE must be reported with its size on disk.
      EXPECT_NE(r.out.find("wrote " + c.folder + "/" + c.wavs[i] + " (" +
                           std::to_string(file.size()) + " bytes)\n"),
                std::string::npos)
          << r.out;
    }
    EXPECT_NE(r.out.find(".wav files to listen to"), std::string::npos) << r.out;
  }
  // The relinkable files and the list are those of a plain unpack.
  ASSERT_EQ(bankkit(dir, {"unpack", "kit.ppc", "-o", "plain"}).status, 0);
  for (const char* name : {"tone001.adp", "tone004.adp", "kit.lxi"})
    EXPECT_EQ(dir.read(std::string("ppc/") + name), dir.read(std::string("plain/") + name));
  // --rate without --wav is a usage error, status 2.
  EXPECT_EQ(bankkit(dir, {"unpack", "kit.ppc", "-o", "x", "--rate", "8000"}).status, 2);
}

}  // namespace
