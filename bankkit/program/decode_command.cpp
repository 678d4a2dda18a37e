// bankkit decode: raw ADPCM, or one element of a PPC bank, as a 16-bit mono
// WAVE file. What the input is comes from its content: the PPC magic makes
// it a bank, the other banks' magics and RIFF files (WAVE among them) are
// refused, anything else is raw ADPCM. --raw takes any file's bytes as raw
// ADPCM.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

// Decodes the `count` ADPCM bytes at `from` into `spool` as a whole 16-bit
// mono WAVE file, a block at a time.
// SpoolFailed leaves errno as the spool's failure set it.
enum class Decoded { Made, ReadFailed, SpoolFailed };
Decoded decode_to_spool(const formats::ByteSource& source, int64_t from, int64_t count,
                        uint32_t rate, Spool& spool, Progress& progress, const std::string& what) {
  const int64_t samples = samples_in_bytes(SampleEncoding::Adpcm, count);
  const WaveFrame frame = wave_frame(rate, 16, samples);
  bool kept = spool.append(frame.header);
  int error = kept ? 0 : errno;
  int64_t done = 0;
  std::vector<uint8_t> body;
  const bool read =
      decode_tone(source, from, count, SampleEncoding::Adpcm, [&](std::span<const int32_t> block) {
        done += static_cast<int64_t>(block.size()) / 2;
        if (progress.due()) progress.show(what + Progress::percent(done, count));
        if (!kept) return;
        body.resize(block.size() * 2);
        uint8_t* out = body.data();
        for (const int32_t v : block) {
          const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
          *out++ = static_cast<uint8_t>(u & 0xFF);
          *out++ = static_cast<uint8_t>(u >> 8);
        }
        kept = spool.append(body);
        if (!kept) error = errno;
      });
  if (!read) return Decoded::ReadFailed;
  if (kept && !spool.append(frame.pad)) return Decoded::SpoolFailed;
  errno = error;
  return kept ? Decoded::Made : Decoded::SpoolFailed;
}

const Tone* find_element(const BankReport& report, int number) {
  for (const Tone& t : report.tones)
    if (t.number == number) return &t;
  return nullptr;
}

}  // namespace

int run_decode(const DecodeCommand& command, const RunSettings& settings) {
  if (command.raw && command.element >= 0) {
    print_error(
        "--raw takes the whole file as raw ADPCM, which has no elements; leave out "
        "--element (see bankkit --help)");
    return kExitUsage;
  }
  const std::string problem = output_file_problem(command.output);
  if (!problem.empty()) {
    print_error(problem);
    return kExitUsage;
  }
  const std::string& input = command.input;
  tools::InputFile file;
  std::string error;
  if (!open_bank(input, file, &error)) {
    print_error(error);
    return kExitFailure;
  }

  const BankFormat* format = command.raw ? nullptr : detect_bank_format(file);
  int64_t from = 0;
  int64_t count = file.size();
  std::string what = input;
  std::vector<std::string> warnings;
  const std::string riff = command.raw ? std::string() : riff_kind(file);
  if (!riff.empty()) {
    print_error(input + ": " + riff + ", not raw ADPCM (" +
                (riff == "a WAVE file" ? "bankkit encode makes ADPCM of it; " : "") +
                "--raw decodes its bytes anyway)");
    return kExitFailure;
  }
  if (format != nullptr && format->encoding() != SampleEncoding::Adpcm) {
    print_error(
        fmt::format("{}: a {} bank, which holds {}, not ADPCM (bankkit unpack takes it "
                    "apart; --raw decodes its bytes anyway)",
                    input, format->name(), sample_facts(format->encoding()).samples));
    return kExitFailure;
  }
  if (format != nullptr) {
    const BankReport report = analyse_bank(file, last_component(input));
    if (report.read_error) {
      print_error(input + ": cannot read it: " + std::strerror(EIO));
      return kExitFailure;
    }
    if (!report.table_complete) {
      print_error(input + ": " + report.problems.front().message);
      return kExitFailure;
    }
    if (command.element < 0) {
      print_error(fmt::format("{}: a {} bank with {}; name one with --element N", input,
                              format->name(), held_elements(report)));
      return kExitFailure;
    }
    const Tone* element = find_element(report, command.element);
    if (element == nullptr) {
      print_error(fmt::format("{}: no element {}; the bank holds {}", input, command.element,
                              held_elements(report)));
      return kExitFailure;
    }
    if (element->length <= 0 || element->inside_length == 0) {
      print_error(fmt::format("{}: element {} has no bytes in the file to decode ({} bytes at {})",
                              input, command.element, element->length, element->first));
      return kExitFailure;
    }
    // An element that runs past the end of the file is clipped to it.
    for (const Problem& p : report.problems) {
      if (p.tone != command.element && p.other != command.element) continue;
      warnings.push_back(input + ": " + p.message +
                         (p.kind == ProblemKind::PartlyOutside ? "; decoding those" : ""));
    }
    from = element->inside_first;
    count = element->inside_length;
    what = fmt::format("{} element {}", input, command.element);
  } else {
    if (command.element >= 0) {
      print_error(input +
                  ": raw ADPCM, not a PPC bank (it lacks the PPC magic), so it has no elements; "
                  "leave out --element");
      return kExitFailure;
    }
    if (count == 0) {
      print_error(input + ": the file is empty; there is nothing to decode");
      return kExitFailure;
    }
  }
  if (count > kMaxWaveSamples16 / 2) {
    print_error(
        fmt::format("{}: {} bytes decode to more samples than a WAVE file holds", what, count));
    return kExitFailure;
  }

  // The WAVE file is made in a spool beside the output, never whole in
  // memory, and then written from there like any output: all or nothing.
  Spool spool;
  if (!spool.open(directory_of(command.output))) {
    print_error(command.output +
                ": cannot make the WAVE file: no temporary file for it: " + std::strerror(errno));
    return kExitFailure;
  }
  Progress progress;
  switch (decode_to_spool(file, from, count, command.rate, spool, progress,
                          "decoding " + what + ": ")) {
    case Decoded::Made:
      break;
    case Decoded::ReadFailed:
      progress.finish("decoding " + what + ": stopped");
      print_error(input + ": cannot read it: " + std::strerror(EIO));
      return kExitFailure;
    case Decoded::SpoolFailed: {
      const int error = errno;
      progress.finish("decoding " + what + ": stopped");
      print_error(command.output + ": cannot make the WAVE file: " + std::strerror(error) +
                  "; nothing was written");
      return kExitFailure;
    }
  }
  const int64_t samples = samples_in_bytes(SampleEncoding::Adpcm, count);
  const int64_t wave_size = spool.size();
  const CopyProgress copy(spool, progress, "writing " + command.output + ": ");
  std::vector<tools::OutputPiece> pieces;
  pieces.push_back(tools::OutputPiece::copy(copy, 0, wave_size));
  // The warnings (and any refusal) come on lines of their own.
  progress.finish("decoding " + what + ": 100%");
  for (const std::string& w : warnings) print_warning(w);
  std::string written;
  const int status =
      write_single_output(command.output, std::move(pieces), settings, file, &written);
  progress.finish("writing " + command.output + ": " + (status == kExitOk ? "100%" : "stopped"));
  if (status != kExitOk) return status;
  write_stdout(fmt::format(
      "decoded {} ({} bytes)\nwrote {} ({} bytes): {} samples ({:.3f} s), 16-bit mono at {} Hz\n",
      what, count, written, wave_size, samples, static_cast<double>(samples) / command.rate,
      command.rate));
  return kExitOk;
}

}  // namespace bankkit
