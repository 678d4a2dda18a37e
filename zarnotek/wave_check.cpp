/*
 * Reads a WAVE file's chunk headers and format record through formats::parse_wave_format, then
 * checks whether that format fits a PZI bank, turning each failure into the run's messages. The
 * path overload opens the file as a recorded load, so it stays open in the caller's InputFile, and
 * passes a head-buffered view of it to the byte-source overload. check_wave_format returns the
 * fault's enumerator value cast to an integer.
 */
#include "zarnotek/wave_check.h"

#include "common/messages.h"
#include "zarnotek/load.h"

namespace zarnotek {

using formats::WaveStatus;
using tools::say_err;
using tools::say_out;

std::optional<formats::WaveFormat> read_wave_format(const char* path, BufferRegistry& registry,
                                                    tools::InputFile& file) {
  // A failed open returns nullopt without a message from this module.
  if (!open_loaded(path, registry, file)) return std::nullopt;
  return zarnotek::read_wave_format(formats::HeadBuffered(file));
}

std::optional<formats::WaveFormat> read_wave_format(const formats::ByteSource& file) {
  const formats::WaveRead read = formats::parse_wave_format(file);
  switch (read.status) {
    case WaveStatus::Ok:
      return read.format;
    case WaveStatus::NotRiff:
      // The RIFFH line has no newline and goes to standard output; the FORMAT-CHUNK line follows
      // on standard error.
      say_out("E [RIFFH] file is not RIFF.");
      say_err("E [RIFFCHECK] not found FORMAT-CHUNK.\n");
      break;
    case WaveStatus::NotWave:
      say_out("E [RIFFH] file is not WAVE.");
      say_err("E [RIFFCHECK] not found FORMAT-CHUNK.\n");
      break;
    case WaveStatus::NoFormatChunk:
      say_err("E [RIFFCHECK] not found FORMAT-CHUNK.\n");
      break;
    case WaveStatus::NoDataChunk:
      say_err("E [RIFFCHECK] not found DATA-CHUNK.\n");
      break;
    case WaveStatus::ReadError:
      say_err("E [%s] File read error.\n", kLoadTag);
      break;
  }
  return std::nullopt;
}

int32_t check_wave_format(const formats::WaveFormat& format) {
  const formats::WaveCheck check = formats::classify_wave_format(format);
  switch (check.fault) {
    case formats::WaveFault::None:
      return 0;
    case formats::WaveFault::FormatTag:
      say_out("E [RIFF] BAD RIFF, unknown formatID[%d].\n", check.value);
      break;
    case formats::WaveFault::Channels:
      say_out("E [RIFF] BAD RIFF, too many channels[%d].\n", check.value);
      break;
    case formats::WaveFault::Rate:
      say_out("E [RIFF] BAD RIFF, too higher frequency[%d].\n", check.value);
      break;
    case formats::WaveFault::Bits:
      say_out("E [RIFF] BAD RIFF, to higher resolution[%dbit].\n", check.value);
      break;
    case formats::WaveFault::BlockAlign:
      say_out("E [RIFF] BAD RIFF, too large blocksize[%d].\n", check.value);
      break;
  }
  // The sample check treats any negative result as a refusal.
  return static_cast<int32_t>(check.fault);
}

}  // namespace zarnotek
