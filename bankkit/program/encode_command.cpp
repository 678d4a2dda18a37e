// bankkit encode: an audio file as the banks' raw ADPCM, mono at the
// banks' rate, with the quality of the result measured by decoding it.
// The sound goes through the tone maker a block at a time and the ADPCM
// into a spool beside the output, so memory stays the same for any length.
#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "bankkit/files/output_paths.h"
#include "bankkit/files/spool.h"
#include "bankkit/program/commands.h"
#include "bankkit/program/progress.h"
#include "bankkit/program/single_output.h"
#include "bankkit/sound/tone_maker.h"
#include "formats/adpcm.h"
#include "formats/ppc.h"

namespace bankkit {

namespace {

// Below this peak the encoder's own noise outweighs the input, and an SNR
// says nothing of how well it was encoded.
constexpr double kQuietPeakDbfs = -60.0;

// The most samples one encode makes: about 18 hours at 16000 Hz, 512 MiB
// of ADPCM.
constexpr int64_t kMaxAudioFrames = int64_t{1} << 30;

std::string snr_text(double snr) {
  if (std::isinf(snr) && snr > 0) return ", SNR exact (the decode equals the input)";
  if (!std::isfinite(snr)) return ", SNR undefined";
  return fmt::format(", SNR {:.2f} dB", snr);
}

// Why a plan was refused, in encode's words where it has its own.
std::string plan_refusal(const TonePlan& plan, const EncodeCommand& command,
                         const std::string& error) {
  if (!plan.source_format.empty() && plan.source_frames == 0) {
    return "holds no audio: 0 samples (" + plan.source_format + ")";
  }
  if (plan.samples > kMaxAudioFrames) {
    return fmt::format(
        "{} samples at {} Hz become {} at {} Hz, more than the {} that one run encodes",
        plan.source_frames, plan.source_rate, plan.samples, command.rate, kMaxAudioFrames);
  }
  return error;
}

std::string report(const EncodeCommand& command, const TonePlan& plan, const ToneFacts& facts,
                   const std::string& written, bool quiet) {
  const double in_seconds =
      static_cast<double>(facts.source_frames) / static_cast<double>(plan.source_rate);
  std::string out =
      fmt::format("read {}: {}, {} channel{} at {} Hz, {} samples ({:.3f} s)\n", command.input,
                  plan.source_format, plan.channels, plan.channels == 1 ? "" : "s",
                  plan.source_rate, facts.source_frames, in_seconds);
  if (plan.channels > 1 || facts.resampled) {
    out += "  ";
    if (plan.channels > 1) out += fmt::format("mixed {} channels to mono", plan.channels);
    if (plan.channels > 1 && facts.resampled) out += ", ";
    if (facts.resampled) {
      out += fmt::format("resampled from {} Hz to {} Hz", plan.source_rate, command.rate);
    }
    out += "\n";
  }
  out += fmt::format("wrote {} ({} bytes): {} samples ({:.3f} s) at {} Hz, search {}{}\n", written,
                     facts.bytes, facts.samples, facts.seconds, command.rate, command.search,
                     quiet || !facts.snr_db ? std::string() : snr_text(*facts.snr_db));
  return out;
}

}  // namespace

int run_encode(const EncodeCommand& command, const RunSettings& settings) {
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
  const ToneSource source = ToneSource::audio(file);
  ToneTarget target;
  target.encoding = SampleEncoding::Adpcm;
  target.rate = command.rate;
  target.search = command.search;
  target.max_bytes =
      static_cast<int64_t>(formats::adpcm_encoded_size(static_cast<size_t>(kMaxAudioFrames)));
  TonePlan plan;
  if (!plan_tone(source, target, plan, &error)) {
    print_error(command.input + ": " + plan_refusal(plan, command, error) +
                "; nothing was written");
    return kExitFailure;
  }

  // The ADPCM waits in a spool beside the output and is then written from
  // there like any output: all or nothing.
  Spool spool;
  if (!spool.open(directory_of(command.output))) {
    print_error(command.output +
                ": cannot make the ADPCM file: no temporary file for it: " + std::strerror(errno));
    return kExitFailure;
  }
  Progress progress;
  const std::string what = "encoding " + command.input + ": ";
  int spool_error = 0;
  const ToneByteSink sink = [&](std::span<const uint8_t> bytes) {
    if (!spool.append(bytes)) {
      spool_error = errno;
      return false;
    }
    if (progress.due()) {
      progress.show(what + (plan.bytes > 0 ? Progress::percent(spool.size(), plan.bytes)
                                           : fmt::format("{} bytes", spool.size())));
    }
    return true;
  };
  ToneFacts facts;
  if (!make_tone(source, target, plan, sink, facts, &error)) {
    progress.finish(what + "stopped");
    if (spool_error != 0) {
      print_error(command.output + ": cannot make the ADPCM file: " + std::strerror(spool_error) +
                  "; nothing was written");
    } else {
      print_error(command.input + ": " + error + "; nothing was written");
    }
    return kExitFailure;
  }
  progress.finish(what + "100%");

  const bool quiet = !(facts.peak_dbfs >= kQuietPeakDbfs);
  const CopyProgress copy(spool, progress, "writing " + command.output + ": ");
  std::vector<tools::OutputPiece> pieces;
  pieces.push_back(tools::OutputPiece::copy(copy, 0, spool.size()));
  std::string written;
  const int status =
      write_single_output(command.output, std::move(pieces), settings, file, &written);
  progress.finish("writing " + command.output + ": " + (status == kExitOk ? "100%" : "stopped"));
  if (status != kExitOk) return status;
  write_stdout(report(command, plan, facts, written, quiet));

  if (quiet) {
    print_warning(command.input + ": no SNR: " +
                  (std::isinf(facts.peak_dbfs)
                       ? std::string("the input is silent (every sample is 0): there is no "
                                     "sound to measure the encoder's noise against")
                       : fmt::format("the input's peak is {:.1f} dBFS, below {:.0f} dBFS, where "
                                     "the encoder's own noise outweighs the sound and the ratio "
                                     "would say nothing of the encoding",
                                     facts.peak_dbfs, kQuietPeakDbfs)));
  }
  if (facts.clipped > 0) {
    print_warning(fmt::format("{}: {} samples lay beyond full scale and were clipped",
                              command.input, facts.clipped));
  }
  constexpr int64_t kBankRoom = formats::kPpcMaxBankSize - formats::kPpcTableEnd;
  if (facts.bytes > kBankRoom) {
    print_warning(fmt::format("{}: {} bytes are more than a PPC bank holds ({})", written,
                              facts.bytes, kBankRoom));
  }
  return kExitOk;
}

}  // namespace bankkit
