// bankkit encode: an audio file as the banks' raw ADPCM, mono at the
// banks' rate, with the quality of the result measured by decoding it.
// The sound goes through the tone maker a block at a time and the ADPCM
// into a spool beside the output, so memory stays the same for any length.
#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "bankkit/banks/bank_format.h"
#include "bankkit/files/output_paths.h"
#include "bankkit/files/spool.h"
#include "bankkit/program/commands.h"
#include "bankkit/program/progress.h"
#include "bankkit/program/single_output.h"
#include "bankkit/sound/tone_maker.h"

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

// What encode makes of its input: the banks' ADPCM at the rate and search
// asked for, at most kMaxAudioFrames samples of it.
ToneTarget encode_target(const EncodeCommand& command) {
  ToneTarget target;
  target.encoding = &adpcm_encoding();
  target.rate = command.rate;
  target.search = command.search;
  target.max_bytes = adpcm_encoding().bytes_for_samples(kMaxAudioFrames);
  return target;
}

// The plan of the tone encode makes, or why there is none, in encode's words.
Result<TonePlan> encode_plan(const EncodeCommand& command, const ToneSource& source,
                             const ToneTarget& target) {
  const Result<TonePlan> plan = measure_tone(source, target);
  if (!plan) return Failure{command.input, plan.failure().why};
  if (const Status fits = judge_tone(source, target, *plan); !fits) {
    return Failure{command.input, plan_refusal(*plan, command, fits.failure().why)};
  }
  return plan;
}

// Encodes the input into `spool`, showing how far it is.
Result<ToneFacts> encode_into(const EncodeCommand& command, const ToneSource& source,
                              const ToneTarget& target, const TonePlan& plan, Spool& spool,
                              Progress& progress) {
  const std::string what = "encoding " + command.input + ": ";
  const ToneByteSink sink = [&](std::span<const uint8_t> bytes) -> Status {
    if (const Status kept = spool.append(bytes); !kept) {
      return Failure{command.output, "cannot make the ADPCM file: " + kept.failure().why};
    }
    if (progress.due()) {
      progress.show(what + (plan.bytes > 0 ? Progress::percent(spool.size(), plan.bytes)
                                           : fmt::format("{} bytes", spool.size())));
    }
    return {};
  };
  Result<ToneFacts> facts = make_tone(source, target, plan, sink);
  progress.finish(what + (facts ? "100%" : "stopped"));
  if (!facts && facts.failure().what.empty()) {
    return Failure{command.input, facts.failure().why};
  }
  return facts;
}

// The warnings about what was encoded: no SNR for a quiet input, samples
// clipped, more bytes than a bank of the encoding holds.
void warn_about(const EncodeCommand& command, const ToneFacts& facts, const std::string& written,
                bool quiet) {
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
  if (const BankFormat* bank = first_format_storing(adpcm_encoding())) {
    const int64_t room = bank->max_size() - static_cast<int64_t>(bank->lay_out({}).table.size());
    if (facts.bytes > room) {
      print_warning(fmt::format("{}: {} bytes are more than a {} bank holds ({})", written,
                                facts.bytes, bank->name(), room));
    }
  }
}

}  // namespace

int run_encode(const EncodeCommand& command, const RunSettings& settings) {
  if (const Status named = names_output_file(command.output); !named) {
    print_error(file_message(named.failure()));
    return kExitUsage;
  }
  tools::InputFile file;
  if (const Status opened = open_bank(command.input, file); !opened) {
    print_error(file_message(opened.failure()));
    return kExitFailure;
  }
  const ToneSource source = ToneSource::audio(file);
  const ToneTarget target = encode_target(command);
  const Result<TonePlan> plan = encode_plan(command, source, target);
  if (!plan) {
    print_error(plan.failure().message() + "; nothing was written");
    return kExitFailure;
  }

  // The ADPCM waits in a spool beside the output and is then written from
  // there like any output: all or nothing.
  Spool spool;
  if (const Status opened = spool.open(directory_of(command.output)); !opened) {
    print_error(command.output +
                ": cannot make the ADPCM file: no temporary file for it: " + opened.failure().why);
    return kExitFailure;
  }
  Progress progress;
  const Result<ToneFacts> facts = encode_into(command, source, target, *plan, spool, progress);
  if (!facts) {
    print_error(facts.failure().message() + "; nothing was written");
    return kExitFailure;
  }

  const bool quiet = !(facts->peak_dbfs >= kQuietPeakDbfs);
  const CopyProgress copy(spool, progress, "writing " + command.output + ": ");
  std::vector<tools::OutputPiece> pieces;
  pieces.push_back(tools::OutputPiece::copy(copy, 0, spool.size()));
  std::string written;
  const int status =
      write_single_output(command.output, std::move(pieces), settings, file, &written);
  progress.finish("writing " + command.output + ": " + (status == kExitOk ? "100%" : "stopped"));
  if (status != kExitOk) return status;
  write_stdout(report(command, *plan, *facts, written, quiet));
  warn_about(command, *facts, written, quiet);
  return kExitOk;
}

}  // namespace bankkit
