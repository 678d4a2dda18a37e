// bankkit convert: a bank of any format made into a bank of any other, tone
// N to tone N. It is `build` of a manifest made from the bank: every tone
// taken from it, at its own rate where the bank keeps one and at
// --from-rate where it keeps none, and made at the rate the target asks.
#include <fmt/format.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/manifest.h"
#include "bankkit/basics/words.h"
#include "bankkit/program/bank_builder.h"
#include "bankkit/program/commands.h"

namespace bankkit {

namespace {

// "tone 3", "tones 3 and 7", "tones 3, 7 and 9".
std::string numbered(std::string_view label, const std::vector<int>& numbers) {
  std::vector<std::string> words;
  for (int number : numbers) words.push_back(std::to_string(number));
  return std::string(label) + (numbers.size() == 1 ? " " : "s ") + join_words(words, " and ");
}

// The options that do not apply to the target's format: a usage error.
Status options_apply(const ConvertCommand& command, const BankFormat& target) {
  if (command.dither && !takes_dither(target)) {
    return Failure{"", fmt::format("--dither applies to banks of 8-bit samples, not to a {} bank",
                                   target.name())};
  }
  if (command.search && !takes_search(target)) {
    return Failure{
        "", fmt::format("--search applies to banks of ADPCM, not to a {} bank", target.name())};
  }
  return {};
}

// --from-rate applies to a source that keeps no rates: a usage error.
Status from_rate_applies(const ConvertCommand& command, const BankFormat& source) {
  if (!command.from_rate || !source.stores_rates()) return {};
  return Failure{"", fmt::format("--from-rate applies to banks that keep no rates; the {}s of {} "
                                 "({}) are read at their own (see bankkit convert --help)",
                                 source.entry_label(), command.input, source.name())};
}

// Every tone fits the target's numbers; a failure naming those that do not.
Status tones_fit(const ConvertCommand& command, const BankReport& report,
                 const BankFormat& target) {
  const BankFormat& source = *report.format;
  std::vector<int> outside;
  for (const Tone& tone : report.tones) {
    if (tone.number >= target.entries()) outside.push_back(tone.number);
  }
  if (outside.empty()) return {};
  return Failure{"", fmt::format("{}: {} cannot go into a {} bank, whose {}s are numbered 0 to {}; "
                                 "nothing was written",
                                 command.input, numbered(source.entry_label(), outside),
                                 target.name(), target.entry_label(), target.entries() - 1)};
}

// The manifest of the conversion: every tone of the bank, taken from it.
Manifest conversion_manifest(const ConvertCommand& command, const BankReport& report,
                             const BankFormat& target) {
  const BankFormat& source = *report.format;
  Manifest manifest;
  manifest.name = command.input;
  manifest.format = &target;
  manifest.output = command.output;
  if (command.rate && !takes_tone_rates(target)) manifest.rate = command.rate;
  // Without --rate, a bank of one rate takes its tones' rate, and its tones
  // go into another at theirs: ADPCM passes between PPC and PVI unchanged.
  if (!command.rate && !takes_tone_rates(target)) {
    if (const std::optional<uint32_t> rate = source.bank_rate(report)) {
      manifest.rate = rate;
    } else if (target.has_bank_rate() && !source.stores_rates()) {
      manifest.rate = command.from_rate.value_or(source.default_rate());
    } else if (target.has_bank_rate() && !report.tones.empty() && report.tones.front().rate != 0 &&
               std::all_of(report.tones.begin(), report.tones.end(),
                           [&](const Tone& t) { return t.rate == report.tones.front().rate; })) {
      manifest.rate = report.tones.front().rate;  // tones of one rate keep it
    }
  }
  if (&source == &target) manifest.format_keys = source.bank_keys_of(report);
  if (command.dither) manifest.dither = *command.dither;
  manifest.search = command.search;
  for (const Tone& tone : report.tones) {
    ManifestTone t;
    t.number = tone.number;
    t.source = SourceKind::BankTone;
    t.path = command.input;
    t.bank_tone = tone.number;
    if (!source.stores_rates()) t.from_rate = command.from_rate.value_or(source.default_rate());
    if (takes_tone_rates(target) && command.rate) t.rate = command.rate;
    // Into its own format a tone keeps what the format's keys give it.
    if (&source == &target) t.format_keys = source.tone_keys_of(report, tone);
    manifest.tones.push_back(std::move(t));
  }
  return manifest;
}

// What the conversion leaves out, printed before the tones' lines: the
// loops of a bank that keeps them, into one that keeps none.
std::vector<std::string> conversion_notes(const ConvertCommand& command, const BankReport& report,
                                          const BankFormat& target) {
  const BankFormat& source = *report.format;
  std::vector<int> looped;
  for (const Tone& tone : report.tones) {
    if (tone.loop_start != -1 && source.stores_rates()) looped.push_back(tone.number);
  }
  if (looped.empty() || takes_tone_rates(target)) return {};
  return {fmt::format("{}: the loops of {} are dropped: a {} bank keeps none\n", command.input,
                      numbered(source.entry_label(), looped), target.name())};
}

}  // namespace

int run_convert(const ConvertCommand& command, const RunSettings& settings) {
  const Result<const BankFormat*> target = output_format(command.format, command.output);
  if (!target) {
    print_error(target.failure().message());
    return kExitUsage;
  }
  if (const Status applies = options_apply(command, **target); !applies) {
    print_error(applies.failure().message() + " (see bankkit convert --help)");
    return kExitUsage;
  }
  tools::InputFile file;
  const Result<BankReport> report = read_bank_table(command.input, file, command.read);
  if (!report) {
    print_error(file_message(report.failure()));
    return kExitFailure;
  }
  if (const Status applies = from_rate_applies(command, *report->format); !applies) {
    print_error(applies.failure().message());
    return kExitUsage;
  }
  if (const Status fit = tones_fit(command, *report, **target); !fit) {
    print_error(fit.failure().message());
    return kExitFailure;
  }
  BuildOptions options;
  options.run = settings;
  options.manifest_out = command.manifest_out;
  options.source_read = command.read;
  options.notes = conversion_notes(command, *report, **target);
  return build_bank(conversion_manifest(command, *report, **target), options);
}

}  // namespace bankkit
