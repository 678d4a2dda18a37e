// bankkit decode: raw ADPCM, or one element of a PPC bank, as a 16-bit mono
// WAVE file. What the input is comes from its content: the PPC magic makes
// it a bank, the other banks' magics are refused, anything else is raw
// ADPCM.
#include <cerrno>
#include <cstring>

#include "bankkit/bank_report.h"
#include "bankkit/commands.h"
#include "bankkit/single_output.h"
#include "bankkit/text_format.h"
#include "bankkit/wave_output.h"
#include "formats/adpcm.h"

namespace bankkit {

namespace {

// "elements 0, 5 and 7 (3 in all)", or "no elements".
std::string held_elements(const BankReport& report) {
  // Numbers are listed in report order: {0, 5, 7} gives "elements 0, 5 and 7 (3 in all)", and {4}
  // gives "element 4 only".
  const size_t n = report.tones.size();
  if (n == 0) return "no elements";
  std::string list;
  for (size_t i = 0; i < n; ++i) {
    list += (i == 0 ? "" : i + 1 == n ? " and " : ", ") + std::to_string(report.tones[i].number);
  }
  if (n == 1) return "element " + list + " only";
  return format_text("elements %s (%zu in all)", list.c_str(), n);
}

// Searches by element number, not by index, since numbers can skip (0, 5, 7); null when no tone
// has that number.
const Tone* find_element(const BankReport& report, int number) {
  for (const Tone& t : report.tones)
    if (t.number == number) return &t;
  return nullptr;
}

}  // namespace

int run_decode(const DecodeCommand& command) {
  // The output path is checked before the input is opened, so a bad output is a usage error and no
  // input is read.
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

  // Only a PPC bank is split into elements; PZI and P86 are refused, and anything else is decoded
  // as raw ADPCM from byte 0 over the whole file.
  const BankKind kind = detect_bank_kind(file);
  int64_t from = 0;
  int64_t count = file.size();
  std::string what = input;
  std::vector<std::string> warnings;
  if (kind == BankKind::Pzi || kind == BankKind::P86) {
    print_error(
        format_text("%s: a %s bank, which holds 8-bit samples, not ADPCM (bankkit unpack "
                    "takes it apart)",
                    input.c_str(), bank_kind_name(kind)));
    return kExitFailure;
  }
  if (kind == BankKind::Ppc) {
    const BankReport report = analyse_bank(file, last_component(input));
    if (report.read_error) {
      print_error(input + ": cannot read it: " + std::strerror(EIO));
      return kExitFailure;
    }
    // The first problem's message is given as the reason the table is incomplete.
    if (!report.table_complete) {
      print_error(input + ": " + report.problems.front().message);
      return kExitFailure;
    }
    // A negative element number means none was given, and a bank needs one; for raw input the same
    // test is reversed.
    if (command.element < 0) {
      print_error(format_text("%s: a PPC bank with %s; name one with --element N", input.c_str(),
                              held_elements(report).c_str()));
      return kExitFailure;
    }
    const Tone* element = find_element(report, command.element);
    if (element == nullptr) {
      print_error(format_text("%s: no element %d; the bank holds %s", input.c_str(),
                              command.element, held_elements(report).c_str()));
      return kExitFailure;
    }
    // inside_length is the part of the element that lies within the file; zero means it lies
    // wholly outside.
    if (element->length <= 0 || element->inside_length == 0) {
      print_error(
          format_text("%s: element %d has no bytes in the file to decode (%lld bytes "
                      "at %lld)",
                      input.c_str(), command.element, static_cast<long long>(element->length),
                      static_cast<long long>(element->first)));
      return kExitFailure;
    }
    // An element that runs past the end of the file is clipped to it.
    for (const Problem& p : report.problems) {
      // A problem is passed on when this element is either its own tone or the other tone it
      // involves.
      if (p.tone != command.element && p.other != command.element) continue;
      warnings.push_back(input + ": " + p.message +
                         (p.kind == ProblemKind::PartlyOutside ? "; decoding those" : ""));
    }
    // Only the part inside the file is read and decoded.
    from = element->inside_first;
    count = element->inside_length;
    what = format_text("%s element %d", input.c_str(), command.element);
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
  // Each ADPCM byte decodes to two samples, so bytes are compared with half the WAVE sample limit:
  // a limit of 10 samples allows 5 bytes.
  if (count > kMaxWaveSamples16 / 2) {
    print_error(format_text("%s: %lld bytes decode to more samples than a WAVE file holds",
                            what.c_str(), static_cast<long long>(count)));
    return kExitFailure;
  }

  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (!file.read_exact(from, bytes.data(), count)) {
    print_error(input + ": cannot read it: " + std::strerror(EIO));
    return kExitFailure;
  }
  const std::vector<int16_t> samples = formats::decode_adpcm(bytes);
  // The ADPCM bytes are released before the WAVE image is built, so the raw bytes, the samples and
  // the WAVE are never all held at once.
  bytes = std::vector<uint8_t>();
  std::vector<uint8_t> wave;
  if (!make_wave_file(samples, command.rate, false, wave, &error)) {
    print_error(command.output + ": cannot make the WAVE file: " + error);
    return kExitFailure;
  }
  const int64_t wave_size = static_cast<int64_t>(wave.size());
  // Warnings are printed only once the WAVE image is built, so a failed build shows its error
  // alone.
  for (const std::string& w : warnings) print_warning(w);
  std::string written;
  const int status =
      write_single_output(command.output, std::move(wave), command.force, file, &written);
  // The summary is printed only after a successful write; a failed write returns its own status.
  if (status != kExitOk) return status;
  // The duration is samples over rate: 22050 samples at 11025 Hz show as 2.000 s.
  write_stdout(format_text(
      "decoded %s (%lld bytes)\nwrote %s (%lld bytes): %zu samples (%.3f s), 16-bit mono at %u "
      "Hz\n",
      what.c_str(), static_cast<long long>(count), written.c_str(),
      static_cast<long long>(wave_size), samples.size(),
      static_cast<double>(samples.size()) / command.rate, command.rate));
  return kExitOk;
}

}  // namespace bankkit
