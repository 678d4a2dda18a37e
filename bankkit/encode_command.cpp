// bankkit encode: an audio file as the banks' raw ADPCM, mono at the
// banks' rate, with the quality of the result measured by decoding it.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>

#include "bankkit/audio_input.h"
#include "bankkit/commands.h"
#include "bankkit/progress.h"
#include "bankkit/single_output.h"
#include "formats/adpcm.h"
#include "formats/ppc.h"

namespace bankkit {

namespace {

// Below this peak the encoder's own noise outweighs the input, and an SNR
// says nothing of how well it was encoded.
constexpr double kQuietPeakDbfs = -60.0;

std::string snr_text(double snr) {
  if (std::isinf(snr) && snr > 0) return ", SNR exact (the decode equals the input)";
  if (!std::isfinite(snr)) return ", SNR undefined";
  return fmt::format(", SNR {:.2f} dB", snr);
}

// The largest magnitude of the input, in dBFS; -infinity when silent.
double peak_dbfs(std::span<const float> samples) {
  float peak = 0.0f;
  for (const float s : samples) peak = std::max(peak, std::fabs(s));
  return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -HUGE_VAL;
}

}  // namespace

int run_encode(const EncodeCommand& command) {
  const std::string problem = output_file_problem(command.output);
  if (!problem.empty()) {
    print_error(problem);
    return kExitUsage;
  }
  tools::InputFile file;
  std::string error;
  if (!open_bank(command.input, file, &error)) {
    print_error(error);
    return kExitFailure;
  }
  // What the run is doing, for a terminal while it takes long: the encoder
  // cannot say how far it is, so the line gives the stage and the time.
  std::atomic<const char*> stage{"reading"};
  ProgressTicker ticker([&stage, &command](int64_t seconds) {
    return fmt::format("{} {}: {} s", stage.load(), command.input, seconds);
  });
  MonoAudio audio;
  if (!read_mono_audio(file, audio, &error)) {
    ticker.stop();
    print_error(command.input + ": " + error + "; nothing was written");
    return kExitFailure;
  }
  if (audio.samples.empty()) {
    ticker.stop();
    print_error(command.input + ": holds no audio: 0 samples (" + audio.format +
                "); nothing was written");
    return kExitFailure;
  }

  const int64_t rate = command.rate;
  EncoderInput input;
  if (!prepare_encoder_input(audio.samples, audio.rate, rate, kMaxAudioFrames, input, &error)) {
    ticker.stop();
    print_error(command.input + ": " + error + "; nothing was written");
    return kExitFailure;
  }
  const int64_t in_frames = static_cast<int64_t>(audio.samples.size());
  const double peak = peak_dbfs(audio.samples);
  const bool quiet = !(peak >= kQuietPeakDbfs);
  audio.samples = std::vector<float>();

  stage = "encoding";
  const std::vector<uint8_t> adpcm = formats::encode_adpcm(input.samples, command.search);
  stage = "measuring";
  const double snr = formats::snr_db(input.samples, formats::decode_adpcm(adpcm));
  const int64_t bytes = static_cast<int64_t>(adpcm.size());
  stage = "encoded";
  ticker.stop();

  std::string written;
  const int status =
      write_single_output(command.output, adpcm, command.force, command.file_mode, file, &written);
  if (status != kExitOk) return status;

  // The whole report in one write.
  const int64_t samples = static_cast<int64_t>(input.samples.size());
  std::string out =
      fmt::format("read {}: {}, {} channel{} at {} Hz, {} samples ({:.3f} s)\n", command.input,
                  audio.format, audio.channels, audio.channels == 1 ? "" : "s", audio.rate,
                  in_frames, static_cast<double>(in_frames) / static_cast<double>(audio.rate));
  if (audio.channels > 1 || input.resampled) {
    out += "  ";
    if (audio.channels > 1) out += fmt::format("mixed {} channels to mono", audio.channels);
    if (audio.channels > 1 && input.resampled) out += ", ";
    if (input.resampled) {
      out += fmt::format("resampled from {} Hz to {} Hz", audio.rate, rate);
    }
    out += "\n";
  }
  out += fmt::format("wrote {} ({} bytes): {} samples ({:.3f} s) at {} Hz, search {}{}\n", written,
                     bytes, samples, static_cast<double>(samples) / static_cast<double>(rate), rate,
                     command.search, quiet ? std::string() : snr_text(snr));
  write_stdout(out);

  if (quiet) {
    print_warning(command.input + ": no SNR: " +
                  (std::isinf(peak)
                       ? std::string("the input is silent (every sample is 0): there is no "
                                     "sound to measure the encoder's noise against")
                       : fmt::format("the input's peak is {:.1f} dBFS, below {:.0f} dBFS, where "
                                     "the encoder's own noise outweighs the sound and the ratio "
                                     "would say nothing of the encoding",
                                     peak, kQuietPeakDbfs)));
  }
  if (input.clipped > 0) {
    print_warning(fmt::format("{}: {} samples lay beyond full scale and were clipped",
                              command.input, input.clipped));
  }
  constexpr int64_t kBankRoom = formats::kPpcMaxBankSize - formats::kPpcTableEnd;
  if (bytes > kBankRoom) {
    print_warning(
        fmt::format("{}: {} bytes are more than a PPC bank holds ({})", written, bytes, kBankRoom));
  }
  return kExitOk;
}

}  // namespace bankkit
