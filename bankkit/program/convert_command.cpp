// bankkit convert: a bank of any format made into a bank of any other, tone
// N to tone N. It is `build` of a manifest made from the bank: every tone
// taken from it, at its own rate where the bank keeps one and at
// --from-rate where it keeps none, and made at the rate the target asks.
#include <fmt/format.h>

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

// The target's format: --format, else the output's extension; they must
// agree when both are known. Null after the error.
const BankFormat* target_format(const ConvertCommand& command) {
  const BankFormat* named = format_for_file_name(command.output);
  if (command.format.empty()) {
    if (named == nullptr) {
      print_error(fmt::format("{}: no format: give --format ({}) or an output named for one",
                              command.output, format_names(" or ")));
    }
    return named;
  }
  const BankFormat* given = find_bank_format(command.format);
  if (named != nullptr && named != given) {
    print_error(fmt::format("--format says {} but the output's name {} says {}", given->name(),
                            command.output, named->name()));
    return nullptr;
  }
  return given;
}

// The options that do not apply to the banks concerned; "" when all do.
std::string misplaced_option(const ConvertCommand& command, const BankFormat& target) {
  if (command.dither && !takes_dither(target)) {
    return fmt::format("--dither applies to banks of 8-bit samples, not to a {} bank",
                       target.name());
  }
  if (command.search && !takes_search(target)) {
    return fmt::format("--search applies to banks of ADPCM, not to a {} bank", target.name());
  }
  return {};
}

}  // namespace

int run_convert(const ConvertCommand& command, const RunSettings& settings) {
  const BankFormat* target = target_format(command);
  if (target == nullptr) return kExitUsage;
  if (const std::string problem = misplaced_option(command, *target); !problem.empty()) {
    print_error(problem + " (see bankkit convert --help)");
    return kExitUsage;
  }

  tools::InputFile file;
  BankReport report;
  if (!read_bank_table(command.input, file, &report)) return kExitFailure;
  const BankFormat& source = *report.format;
  if (command.from_rate && source.stores_rates()) {
    print_error(
        fmt::format("--from-rate applies to banks that keep no rates; the {}s of {} ({}) "
                    "are read at their own (see bankkit convert --help)",
                    source.entry_label(), command.input, source.name()));
    return kExitUsage;
  }

  std::vector<int> outside;
  std::vector<int> looped;
  for (const Tone& tone : report.tones) {
    if (tone.number >= target->entries()) outside.push_back(tone.number);
    if (tone.loop_start != -1 && source.stores_rates()) looped.push_back(tone.number);
  }
  if (!outside.empty()) {
    print_error(
        fmt::format("{}: {} cannot go into a {} bank, whose {}s are numbered 0 to {}; "
                    "nothing was written",
                    command.input, numbered(source.entry_label(), outside), target->name(),
                    target->entry_label(), target->entries() - 1));
    return kExitFailure;
  }

  Manifest manifest;
  manifest.name = command.input;
  manifest.format = target;
  manifest.output = command.output;
  if (command.rate && !takes_tone_rates(*target)) manifest.rate = command.rate;
  if (command.dither) manifest.dither = *command.dither;
  manifest.search = command.search;
  for (const Tone& tone : report.tones) {
    ManifestTone t;
    t.number = tone.number;
    t.source = SourceKind::BankTone;
    t.path = command.input;
    t.bank_tone = tone.number;
    if (!source.stores_rates()) t.from_rate = command.from_rate.value_or(source.default_rate());
    if (takes_tone_rates(*target) && command.rate) t.rate = command.rate;
    manifest.tones.push_back(std::move(t));
  }

  BuildOptions options;
  options.run = settings;
  options.manifest_out = command.manifest_out;
  if (!looped.empty() && !takes_tone_rates(*target)) {
    options.notes.push_back(fmt::format("{}: the loops of {} are dropped: a {} bank keeps none\n",
                                        command.input, numbered(source.entry_label(), looped),
                                        target->name()));
  }
  return build_bank(manifest, options);
}

}  // namespace bankkit
