#include "bankkit/sound/audio_input.h"

#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "formats/wave.h"

namespace bankkit {

namespace {

// libsndfile reads through these: positioned reads of the source, every
// request clamped to its size.
struct SourceReader {
  const formats::ByteSource* source = nullptr;
  sf_count_t position = 0;
  bool failed = false;
};

sf_count_t source_length(void* user) { return static_cast<SourceReader*>(user)->source->size(); }

sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
  SourceReader& r = *static_cast<SourceReader*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = r.position;
  if (whence == SEEK_END) base = r.source->size();
  if (offset < -base) return -1;  // before the start
  r.position = base + offset;
  return r.position;
}

sf_count_t source_read(void* into, sf_count_t count, void* user) {
  SourceReader& r = *static_cast<SourceReader*>(user);
  const int64_t size = r.source->size();
  if (count <= 0 || r.position >= size) return 0;
  const int64_t want = std::min<int64_t>(count, size - r.position);
  const int64_t got = r.source->read_at(r.position, static_cast<uint8_t*>(into), want);
  if (got < want) r.failed = true;
  const int64_t done = std::max<int64_t>(got, 0);
  r.position += done;
  return done;
}

sf_count_t source_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t source_tell(void* user) { return static_cast<SourceReader*>(user)->position; }

// libsndfile's own name of a major or sub format, or null.
const char* sndfile_format_name(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  return sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 ? info.name : nullptr;
}

// A short name of the container.
std::string container_name(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return "WAVE";
    case SF_FORMAT_AIFF:
      return "AIFF";
    case SF_FORMAT_FLAC:
      return "FLAC";
    case SF_FORMAT_OGG:
      return "Ogg";
    default:
      break;
  }
  const char* name = sndfile_format_name(format & SF_FORMAT_TYPEMASK);
  return name != nullptr ? name : "audio";
}

// A short name of the encoding, or null where libsndfile has none either.
const char* encoding_name(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
      return "8-bit";
    case SF_FORMAT_PCM_U8:
      return "8-bit unsigned";
    case SF_FORMAT_PCM_16:
      return "16-bit";
    case SF_FORMAT_PCM_24:
      return "24-bit";
    case SF_FORMAT_PCM_32:
      return "32-bit";
    case SF_FORMAT_FLOAT:
      return "32-bit float";
    case SF_FORMAT_DOUBLE:
      return "64-bit float";
    case SF_FORMAT_VORBIS:
      return "Vorbis";
    case SF_FORMAT_OPUS:
      return "Opus";
    default:
      return sndfile_format_name(format & SF_FORMAT_SUBMASK);
  }
}

// A short name of the container and of the encoding: "WAVE, 16-bit".
std::string format_name(int format) {
  const std::string major = container_name(format);
  const char* sub = encoding_name(format);
  return sub != nullptr ? major + ", " + sub : major;
}

// libsndfile's message without its closing full stop.
std::string sndfile_text(const char* text) {
  std::string s = text != nullptr ? text : "unknown error";
  while (!s.empty() && (s.back() == '.' || s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// Why libsndfile would not open a file, said from the file's content.
std::string refusal(const formats::ByteSource& file, const std::string& reason) {
  const formats::WaveRead wave = formats::parse_wave_format(file);
  if (wave.status == formats::WaveStatus::Ok && wave.format.format_tag != 1 &&
      wave.format.format_tag != 3) {
    return fmt::format(
        "a WAVE file in an encoding that libsndfile cannot read (format tag 0x{:04X}): {}",
        wave.format.format_tag, reason);
  }
  return "not an audio file that libsndfile reads (" + reason + ")";
}

float finite_or_silence(float v) { return std::isfinite(v) ? v : 0.0f; }

void put_le(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_be(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_tag(std::vector<uint8_t>& b, const char (&tag)[5]) { b.insert(b.end(), tag, tag + 4); }

// The loop every probe file marks: frames 100 to 199 of 256 silent 8-bit
// frames at 8000 Hz.
constexpr int64_t kProbeLoopEnd = 199;

// A WAVE file whose "smpl" chunk loops 100..199 (the chunk's end is the
// last looped frame).
std::vector<uint8_t> wave_probe() {
  std::vector<uint8_t> b;
  put_tag(b, "RIFF");
  put_le(b, 4 + 24 + 68 + 264, 4);
  put_tag(b, "WAVE");
  put_tag(b, "fmt ");
  put_le(b, 16, 4);
  for (const uint32_t v : {1u, 1u}) put_le(b, v, 2);
  for (const uint32_t v : {8000u, 8000u}) put_le(b, v, 4);
  for (const uint32_t v : {1u, 8u}) put_le(b, v, 2);
  put_tag(b, "smpl");
  put_le(b, 60, 4);
  // manufacturer, product, period, note, fraction, SMPTE format and
  // offset, one loop, no extra bytes; then the loop: id, type, start, end,
  // fraction, count.
  for (const uint32_t v : {0u, 0u, 125000u, 60u, 0u, 0u, 0u, 1u, 0u}) put_le(b, v, 4);
  for (const uint32_t v : {0u, 0u, 100u, static_cast<uint32_t>(kProbeLoopEnd), 0u, 0u}) {
    put_le(b, v, 4);
  }
  put_tag(b, "data");
  put_le(b, 256, 4);
  b.insert(b.end(), 256, 0x80);
  return b;
}

// An AIFF file whose sustain loop runs between markers at 100 and 200
// (markers lie between frames: the end marker follows the last looped one).
std::vector<uint8_t> aiff_probe() {
  std::vector<uint8_t> b;
  put_tag(b, "FORM");
  put_be(b, 4 + 26 + 26 + 28 + 272, 4);
  put_tag(b, "AIFF");
  put_tag(b, "COMM");
  put_be(b, 18, 4);
  put_be(b, 1, 2);
  put_be(b, 256, 4);
  put_be(b, 8, 2);
  // 8000 as an 80-bit extended number.
  for (const uint32_t v : {0x40u, 0x0Bu, 0xFAu, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) put_be(b, v, 1);
  put_tag(b, "MARK");
  put_be(b, 18, 4);
  put_be(b, 2, 2);
  for (const uint32_t id : {1u, 2u}) {
    put_be(b, id, 2);
    put_be(b, id == 1 ? 100 : static_cast<uint32_t>(kProbeLoopEnd + 1), 4);
    put_be(b, 0, 2);  // an empty name, padded
  }
  put_tag(b, "INST");
  put_be(b, 20, 4);
  for (const uint32_t v : {60u, 0u, 0u, 127u, 0u, 127u}) put_be(b, v, 1);
  put_be(b, 0, 2);  // gain
  for (const uint32_t v : {1u, 1u, 2u, 0u, 0u, 0u}) put_be(b, v, 2);
  put_tag(b, "SSND");
  put_be(b, 8 + 256, 4);
  put_be(b, 0, 4);
  put_be(b, 0, 4);
  b.insert(b.end(), 256, 0);
  return b;
}

// How far the loop end this libsndfile reports for a probe file lies past
// the last looped frame (1 where it reports the frame after, 0 where it
// reports the last one).
int64_t reported_end_past_last(const std::vector<uint8_t>& probe) {
  const formats::MemorySource source(probe);
  SF_VIRTUAL_IO io{source_length, source_seek, source_read, source_write, source_tell};
  SourceReader reader;
  reader.source = &source;
  SF_INFO info{};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &reader);
  if (sound == nullptr) return 1;
  SF_INSTRUMENT instrument{};
  int64_t past = 1;
  if (sf_command(sound, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE &&
      instrument.loop_count > 0) {
    past = static_cast<int64_t>(instrument.loops[0].end) - kProbeLoopEnd;
  }
  sf_close(sound);
  return past;
}

// The same for a file of this major format: WAVE and AIFF are probed once,
// every other container reports as WAVE does.
int64_t loop_end_past_last(int format) {
  static const int64_t wave = std::clamp<int64_t>(reported_end_past_last(wave_probe()), 0, 1);
  static const int64_t aiff = std::clamp<int64_t>(reported_end_past_last(aiff_probe()), 0, 1);
  return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? aiff : wave;
}

}  // namespace

struct SoundReader::State {
  SF_VIRTUAL_IO io{source_length, source_seek, source_read, source_write, source_tell};
  SourceReader reader;
  SF_INFO info{};
  SNDFILE* sound = nullptr;
  std::string format;
  // The raw loop libsndfile reported at opening, if any.
  std::optional<Loop> reported;
};

SoundReader::SoundReader() : state_(std::make_unique<State>()) {}

SoundReader::~SoundReader() {
  if (state_->sound != nullptr) sf_close(state_->sound);
}

Status SoundReader::open(const formats::ByteSource& file) {
  State& s = *state_;
  if (s.sound != nullptr) sf_close(s.sound);
  s.sound = nullptr;
  s.reader = SourceReader();
  s.info = SF_INFO{};
  s.format.clear();
  s.reported.reset();
  if (file.size() == 0) return Failure{"", "the file is empty"};
  s.reader.source = &file;
  s.sound = sf_open_virtual(&s.io, SFM_READ, &s.info, &s.reader);
  if (s.sound == nullptr) {
    return Failure{"", s.reader.failed ? std::string("cannot read it: input/output error")
                                       : refusal(file, sndfile_text(sf_strerror(nullptr)))};
  }
  s.format = format_name(s.info.format);
  if (s.info.samplerate <= 0 || s.info.channels <= 0) {
    return Failure{"", fmt::format("{} file of {} channels at {} Hz: no audio to read", s.format,
                                   s.info.channels, s.info.samplerate)};
  }
  SF_INSTRUMENT instrument{};
  if (sf_command(s.sound, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE &&
      instrument.loop_count > 0 && instrument.loops[0].mode != SF_LOOP_NONE) {
    s.reported = Loop{instrument.loops[0].start, instrument.loops[0].end};
  }
  return {};
}

int SoundReader::channels() const { return state_->info.channels; }

int64_t SoundReader::rate() const { return state_->info.samplerate; }

int64_t SoundReader::frames() const {
  const sf_count_t frames = state_->info.frames;
  return frames >= 0 && frames < SF_COUNT_MAX / 2 ? frames : -1;
}

const std::string& SoundReader::format() const { return state_->format; }

Result<int64_t> SoundReader::read(std::span<float> into) {
  State& s = *state_;
  const sf_count_t want = static_cast<sf_count_t>(into.size()) / std::max(s.info.channels, 1);
  if (s.sound == nullptr || want <= 0) return int64_t{0};
  const sf_count_t got = sf_readf_float(s.sound, into.data(), want);
  if (got > 0) return int64_t{got};
  if (s.reader.failed) return Failure{"", "cannot read it: input/output error"};
  if (sf_error(s.sound) != SF_ERR_NO_ERROR) {
    return Failure{
        "", s.format + " file that cannot be decoded: " + sndfile_text(sf_strerror(s.sound))};
  }
  return int64_t{0};
}

std::optional<SoundReader::Loop> SoundReader::first_loop() const {
  if (!state_->reported) return std::nullopt;
  Loop loop = *state_->reported;
  loop.end -= loop_end_past_last(state_->info.format);
  return loop;
}

void mix_to_mono(std::span<const float> interleaved, int channels, std::vector<float>& mono) {
  if (channels < 1) return;
  const size_t c = static_cast<size_t>(channels);
  const size_t frames = interleaved.size() / c;
  const size_t at = mono.size();
  mono.resize(at + frames);
  if (channels == 1) {
    for (size_t i = 0; i < frames; ++i) mono[at + i] = finite_or_silence(interleaved[i]);
    return;
  }
  const double scale = 1.0 / static_cast<double>(channels);
  for (size_t i = 0; i < frames; ++i) {
    double sum = 0;
    for (size_t k = 0; k < c; ++k) sum += finite_or_silence(interleaved[i * c + k]);
    mono[at + i] = static_cast<float>(sum * scale);
  }
}

int64_t resampled_length(int64_t frames, int64_t from, int64_t to) {
  if (frames <= 0) return 0;
  const __int128 exact = static_cast<__int128>(frames) * to;
  const __int128 rounded = (2 * exact + from) / (2 * static_cast<__int128>(from));
  const __int128 cap = __int128{1} << 62;
  return rounded < 1 ? 1 : static_cast<int64_t>(std::min(rounded, cap));
}

}  // namespace bankkit
