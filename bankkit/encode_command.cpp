// bankkit encode: an audio file as the banks' raw ADPCM, mono at the
// banks' rate, with the quality of the result measured by decoding it.
#include <cmath>

#include "bankkit/audio_input.h"
#include "bankkit/commands.h"
#include "bankkit/single_output.h"
#include "bankkit/text_format.h"
#include "formats/adpcm.h"
#include "formats/ppc.h"

namespace bankkit {

namespace {

std::string snr_text(double snr) {
  if (std::isinf(snr) && snr > 0) return "SNR exact (the decode equals the input)";
  if (std::isinf(snr)) return "SNR undefined (the input is silent)";
  return format_text("SNR %.2f dB", snr);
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
  MonoAudio audio;
  if (!read_mono_audio(file, audio, &error)) {
    print_error(command.input + ": " + error + "; nothing was written");
    return kExitFailure;
  }
  if (audio.samples.empty()) {
    print_error(command.input + ": holds no audio: 0 samples (" + audio.format +
                "); nothing was written");
    return kExitFailure;
  }

  const int64_t rate = command.rate;
  EncoderInput input;
  if (!prepare_encoder_input(audio.samples, audio.rate, rate, kMaxAudioFrames, input, &error)) {
    print_error(command.input + ": " + error + "; nothing was written");
    return kExitFailure;
  }
  const int64_t in_frames = static_cast<int64_t>(audio.samples.size());
  audio.samples = std::vector<float>();

  const std::vector<uint8_t> adpcm = formats::encode_adpcm(input.samples, command.search);
  const double snr = formats::snr_db(input.samples, formats::decode_adpcm(adpcm));
  const int64_t bytes = static_cast<int64_t>(adpcm.size());

  std::string written;
  const int status = write_single_output(command.output, adpcm, command.force, file, &written);
  if (status != kExitOk) return status;

  // The whole report in one write.
  const int64_t samples = static_cast<int64_t>(input.samples.size());
  std::string out = format_text("read %s: %s, %d channel%s at %lld Hz, %lld samples (%.3f s)\n",
                                command.input.c_str(), audio.format.c_str(), audio.channels,
                                audio.channels == 1 ? "" : "s", static_cast<long long>(audio.rate),
                                static_cast<long long>(in_frames),
                                static_cast<double>(in_frames) / static_cast<double>(audio.rate));
  if (audio.channels > 1 || input.resampled) {
    out += "  ";
    if (audio.channels > 1) out += format_text("mixed %d channels to mono", audio.channels);
    if (audio.channels > 1 && input.resampled) out += ", ";
    if (input.resampled) {
      out += format_text("resampled from %lld Hz to %lld Hz", static_cast<long long>(audio.rate),
                         static_cast<long long>(rate));
    }
    out += "\n";
  }
  out +=
      format_text("wrote %s (%lld bytes): %lld samples (%.3f s) at %lld Hz, search %d, %s\n",
                  written.c_str(), static_cast<long long>(bytes), static_cast<long long>(samples),
                  static_cast<double>(samples) / static_cast<double>(rate),
                  static_cast<long long>(rate), command.search, snr_text(snr).c_str());
  write_stdout(out);

  if (input.clipped > 0) {
    print_warning(format_text("%s: %lld samples lay beyond full scale and were clipped",
                              command.input.c_str(), static_cast<long long>(input.clipped)));
  }
  constexpr int64_t kBankRoom = formats::kPpcMaxBankSize - formats::kPpcTableEnd;
  if (bytes > kBankRoom) {
    print_warning(format_text("%s: %lld bytes are more than a PPC bank holds (%lld)",
                              written.c_str(), static_cast<long long>(bytes),
                              static_cast<long long>(kBankRoom)));
  }
  return kExitOk;
}

}  // namespace bankkit
