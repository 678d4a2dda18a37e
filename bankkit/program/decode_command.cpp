// bankkit decode: raw ADPCM, or one element of a bank of ADPCM (PPC, PVI),
// as a 16-bit mono WAVE file. What the input is comes from its content: a
// magic of a bank of ADPCM makes it a bank, the other banks' magics and RIFF
// files (WAVE among them) are refused, anything else is raw ADPCM. --raw
// takes any file's bytes as raw ADPCM.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/bank_report.h"
#include "bankkit/basics/words.h"
#include "bankkit/files/output_paths.h"
#include "bankkit/files/spool.h"
#include "bankkit/files/wave_output.h"
#include "bankkit/program/commands.h"
#include "bankkit/program/progress.h"
#include "bankkit/program/single_output.h"

namespace bankkit {

namespace {

// "elements 0, 5 and 7 (3 in all)", or "no elements".
std::string held_elements(const BankReport& report) {
  const size_t n = report.tones.size();
  if (n == 0) return "no elements";
  std::vector<std::string> numbers;
  for (const auto& tone : report.tones) numbers.push_back(std::to_string(tone.number));
  const std::string list = join_words(numbers, " and ");
  if (n == 1) return "element " + list + " only";
  return fmt::format("elements {} ({} in all)", list, n);
}

// What a RIFF file's first bytes say it is ("a WAVE file"), or "" when
// they are no RIFF header.
std::string riff_kind(const formats::ByteSource& source) {
  uint8_t head[12] = {};
  const int64_t want = std::min<int64_t>(source.size(), sizeof head);
  if (want < 4 || source.read_at(0, head, want) != want) return "";
  const std::string_view id(reinterpret_cast<const char*>(head), 4);
  if (id != "RIFF" && id != "RIFX" && id != "RF64") return "";
  if (want == 12 && std::string_view(reinterpret_cast<const char*>(head) + 8, 4) == "WAVE") {
    return "a WAVE file";
  }
  return "a RIFF file";
}

const Tone* find_element(const BankReport& report, int number) {
  for (const Tone& t : report.tones)
    if (t.number == number) return &t;
  return nullptr;
}

// What decode reads: the bytes of the raw file or of the element, what they
// are called in messages, and the warnings about them.
struct DecodeInput {
  int64_t from = 0;
  int64_t count = 0;
  std::string what;
  std::vector<std::string> warnings;
  uint32_t rate = 0;  // of the WAVE file
};

// The rate of the WAVE file: --rate, else the bank's own, else ADPCM's default.
uint32_t wave_rate(const DecodeCommand& command, std::optional<uint32_t> bank_rate) {
  if (command.rate != 0) return command.rate;
  return bank_rate.value_or(default_rate_for(adpcm_encoding()));
}

// Why the command line cannot be run: a usage error.
Status usage_problem(const DecodeCommand& command) {
  if (command.raw && command.element >= 0) {
    return Failure{"",
                   "--raw takes the whole file as raw ADPCM, which has no elements; leave out "
                   "--element (see bankkit decode --help)"};
  }
  return names_output_file(command.output);
}

// The element --element names of the bank `file` holds.
Result<DecodeInput> element_input(const DecodeCommand& command, const tools::InputFile& file,
                                  const BankFormat& format) {
  const std::string& input = command.input;
  const BankReport report = analyse_bank(file, last_component(input));
  if (report.read_error)
    return Failure{input, std::string("cannot read it: ") + std::strerror(EIO)};
  if (!report.table_complete) return Failure{input, report.problems.front().message};
  if (command.element < 0) {
    return Failure{input, fmt::format("a {} bank with {}; name one with --element N", format.name(),
                                      held_elements(report))};
  }
  const Tone* element = find_element(report, command.element);
  if (element == nullptr) {
    return Failure{input, fmt::format("no element {}; the bank holds {}", command.element,
                                      held_elements(report))};
  }
  if (element->length <= 0 || element->inside_length == 0) {
    return Failure{input, fmt::format("element {} has no bytes in the file to decode ({} bytes "
                                      "at {})",
                                      command.element, element->length, element->first)};
  }
  DecodeInput in{element->inside_first,
                 element->inside_length,
                 fmt::format("{} element {}", input, command.element),
                 {},
                 wave_rate(command, format.bank_rate(report))};
  // An element that runs past the end of the file is clipped to it.
  for (const Problem& p : report.problems) {
    if (p.tone != command.element && p.other != command.element) continue;
    in.warnings.push_back(input + ": " + p.message +
                          (p.kind == ProblemKind::PartlyOutside ? "; decoding those" : ""));
  }
  return in;
}

// The whole file as raw ADPCM.
Result<DecodeInput> raw_input(const DecodeCommand& command, const tools::InputFile& file) {
  if (command.element >= 0) {
    return Failure{command.input,
                   "raw ADPCM, not a PPC or PVI bank (it lacks their magics), so it has no "
                   "elements; "
                   "leave out --element"};
  }
  if (file.size() == 0) {
    return Failure{command.input, "the file is empty; there is nothing to decode"};
  }
  return DecodeInput{0, file.size(), command.input, {}, wave_rate(command, std::nullopt)};
}

// What the input holds to decode, told from its content.
Result<DecodeInput> find_input(const DecodeCommand& command, const tools::InputFile& file) {
  // A bank is told by its magic, or by a name that a format without one
  // claims; never by its content alone, which raw ADPCM may happen to fit.
  const BankFormat* format = command.raw ? nullptr : detect_bank_format(file);
  if (format == nullptr && !command.raw)
    format = format_claiming_name(last_component(command.input));
  const std::string riff = command.raw ? std::string() : riff_kind(file);
  if (!riff.empty()) {
    return Failure{command.input,
                   riff + ", not raw ADPCM (" +
                       (riff == "a WAVE file" ? "bankkit encode makes ADPCM of it; " : "") +
                       "--raw decodes its bytes anyway)"};
  }
  if (format != nullptr && !format->stores(adpcm_encoding())) {
    return Failure{command.input,
                   fmt::format("a {} bank, which holds {}, not ADPCM (bankkit unpack takes it "
                               "apart; --raw decodes its bytes anyway)",
                               format->name(), format->encoding().samples_text)};
  }
  Result<DecodeInput> in =
      format != nullptr ? element_input(command, file, *format) : raw_input(command, file);
  if (in && in->count > kMaxWaveSamples16 / 2) {
    return Failure{
        in->what, fmt::format("{} bytes decode to more samples than a WAVE file holds", in->count)};
  }
  return in;
}

// Why the WAVE file could not be made in the spool, in decode's words.
std::string spool_failure_text(const DecodeCommand& command, const DecodeInput& in,
                               const Spool& spool, const Failure& failure) {
  if (spool.failed()) {
    return command.output + ": cannot make the WAVE file: " + failure.why + "; nothing was written";
  }
  if (failure.error == EIO) return command.input + ": cannot read it: " + failure.why;
  return in.what + ": " + failure.why;
}

// Decodes the input into a 16-bit mono WAVE file in a spool beside the
// output, never whole in memory, and writes it from there like any output:
// all or nothing.
int decode_to_output(const DecodeCommand& command, const RunSettings& settings,
                     const tools::InputFile& file, const DecodeInput& in) {
  Spool spool;
  if (const Status opened = spool.open(directory_of(command.output)); !opened) {
    print_error(command.output +
                ": cannot make the WAVE file: no temporary file for it: " + opened.failure().why);
    return kExitFailure;
  }
  Progress progress;
  const std::string decoding = "decoding " + in.what + ": ";
  const int64_t samples = samples_in_bytes(adpcm_encoding(), in.count);
  const Result<SpooledRange> wave =
      spool_tone_wave(file, in.from, in.count, adpcm_encoding(), DecodeContext{}, in.rate, spool,
                      [&](int64_t done) {
                        if (progress.due())
                          progress.show(decoding + Progress::percent(done, samples));
                      });
  if (!wave) {
    progress.finish(decoding + "stopped");
    print_error(spool_failure_text(command, in, spool, wave.failure()));
    return kExitFailure;
  }
  const CopyProgress copy(spool, progress, "writing " + command.output + ": ");
  std::vector<tools::OutputPiece> pieces;
  pieces.push_back(tools::OutputPiece::copy(copy, wave->at, wave->size));
  // The warnings (and any refusal) come on lines of their own.
  progress.finish(decoding + "100%");
  for (const std::string& w : in.warnings) print_warning(w);
  std::string written;
  const int status =
      write_single_output(command.output, std::move(pieces), settings, file, &written);
  progress.finish("writing " + command.output + ": " + (status == kExitOk ? "100%" : "stopped"));
  if (status != kExitOk) return status;
  write_stdout(fmt::format(
      "decoded {} ({} bytes)\nwrote {} ({} bytes): {} samples ({:.3f} s), 16-bit mono at {} Hz\n",
      in.what, in.count, written, wave->size, samples, static_cast<double>(samples) / in.rate,
      in.rate));
  return kExitOk;
}

}  // namespace

int run_decode(const DecodeCommand& command, const RunSettings& settings) {
  if (const Status usable = usage_problem(command); !usable) {
    const Failure& failure = usable.failure();
    print_error(failure.what.empty() ? failure.why : file_message(failure));
    return kExitUsage;
  }
  tools::InputFile file;
  if (const Status opened = open_bank(command.input, file); !opened) {
    print_error(file_message(opened.failure()));
    return kExitFailure;
  }
  const Result<DecodeInput> in = find_input(command, file);
  if (!in) {
    print_error(in.failure().message());
    return kExitFailure;
  }
  return decode_to_output(command, settings, file, *in);
}

}  // namespace bankkit
