// bankkit unpack: every tone of a bank as a file, the list that relinks
// them and the manifest that builds them, written all together or not at
// all.
#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/bank_report.h"
#include "bankkit/banks/relink_plan.h"
#include "bankkit/files/output_set.h"
#include "bankkit/files/spool.h"
#include "bankkit/files/wave_output.h"
#include "bankkit/program/commands.h"

namespace bankkit {

namespace {

std::string command_line(const std::vector<std::string>& commands) {
  std::string line;
  for (const std::string& c : commands) line += (line.empty() ? "" : " && ") + c;
  return line;
}

// The folder to write into: -o, else the one beside the bank named after it.
Result<std::string> unpack_folder(const UnpackCommand& command) {
  if (!command.output.empty()) return command.output;
  return default_unpack_folder(command.bank);
}

// The WAVE files to listen to beside the extracted P86 slots and PPC
// elements: a tone file's name with .wav, unless that name is taken. Their
// samples are decoded into a spool a block at a time, and each file is
// copied from there when the outputs are written.
struct ListenFiles {
  std::vector<std::pair<std::string, std::vector<OutputSet::Piece>>> files;
  int64_t rate = 0;
};

// The listen files of the bank's tones, spooled into `spool` (opened in the
// output folder); a failure about the bank when a tone's bytes cannot be
// read or the spool cannot take them.
Result<ListenFiles> make_listen_files(const UnpackCommand& command, const BankReport& report,
                                      const tools::InputFile& file, const std::string& directory,
                                      const std::string& manifest_name, Spool& spool) {
  const auto failure = [&command](const std::string& why) {
    return Failure{command.bank, "cannot make the WAVE files to listen to: " + why};
  };
  if (!spool.open(directory)) {
    return failure(std::string("cannot make a temporary file: ") + std::strerror(errno));
  }
  const BankFormat& format = *report.format;
  ListenFiles out;
  out.rate = format.play_rate(Tone{}, command.rate);  // where the bank keeps no rates
  const RelinkPlan& plan = report.relink;
  NameSet names;
  names.reserve(plan.list_name);
  names.reserve(manifest_name);
  for (const ToneFile& tone : plan.tones) names.reserve(tone.name);
  for (const ToneFile& tone : plan.tones) {
    const int64_t rate = format.stores_rates() ? tone.rate : out.rate;
    const Result<SpooledRange> wave =
        spool_tone_wave(file, tone.from, tone.count, format.encoding(),
                        DecodeContext{tone.attenuation}, rate, spool);
    if (!wave) {
      return failure(spool.failed() ? "cannot keep them in a temporary file: " + wave.failure().why
                                    : wave.failure().why);
    }
    std::vector<OutputSet::Piece> pieces;
    pieces.push_back(OutputSet::Piece::copy(spool, wave->at, wave->size));
    out.files.emplace_back(names.claim(name_without_extension(tone.name) + ".wav"),
                           std::move(pieces));
  }
  return out;
}

// Every file of the run into `outputs`: each tone's file (with its listen
// file after it), the list, and the manifest when there is one.
void add_outputs(OutputSet& outputs, const RelinkPlan& plan, const UnpackManifest& manifest,
                 const tools::InputFile& file, ListenFiles& listen) {
  for (size_t i = 0; i < plan.tones.size(); ++i) {
    const ToneFile& tone = plan.tones[i];
    ToneFileFrame frame = tone_file_frame(tone);
    std::vector<OutputSet::Piece> pieces;
    pieces.push_back(OutputSet::Piece::of_bytes(std::move(frame.before)));
    pieces.push_back(OutputSet::Piece::copy(file, tone.from, tone.count));
    pieces.push_back(OutputSet::Piece::of_bytes(std::move(frame.after)));
    outputs.add(tone.name, std::move(pieces));
    if (i < listen.files.size()) {
      auto& [name, wave] = listen.files[i];
      outputs.add(name, std::move(wave));
    }
  }
  if (!plan.list_text.empty()) {
    outputs.add_bytes(plan.list_name,
                      std::vector<uint8_t>(plan.list_text.begin(), plan.list_text.end()));
  }
  if (!manifest.text.empty()) {
    outputs.add_bytes(manifest.name,
                      std::vector<uint8_t>(manifest.text.begin(), manifest.text.end()));
  }
}

// What the list relinks, from the folder written.
std::string relink_line(const RelinkPlan& plan, const std::string& directory) {
  const size_t n = plan.tones.size();
  if (plan.commands.empty()) {
    return fmt::format("{} tone{} written to {}; no linker takes the format, so no list\n", n,
                       n == 1 ? "" : "s", directory);
  }
  std::string out = fmt::format("{} tone{} written to {}; there, `{}` ", n, n == 1 ? "" : "s",
                                directory, command_line(plan.commands));
  if (plan.reproducible()) return out + "relinks " + plan.relinked_name + " byte for byte\n";
  return out + fmt::format("relinks the bank, but not byte for byte ({} difference{} above)\n",
                           plan.differences.size(), plan.differences.size() == 1 ? "" : "s");
}

// What the manifest builds; nothing when none was written.
std::string manifest_lines(const UnpackManifest& manifest, const RelinkPlan& plan) {
  if (manifest.text.empty()) return std::string();
  std::string out = fmt::format("there, `{}` builds {}", manifest.command, plan.relinked_name);
  const size_t u = manifest.unbuilt.size();
  if (manifest.reproducible) return out + " byte for byte\n";
  if (u == 0) return out + " again, but not byte for byte\n";
  out += fmt::format(", {} not as {} {}:\n", u == 1 ? "one tone" : fmt::format("{} tones", u),
                     u == 1 ? "it" : "they", u == 1 ? "is" : "are");
  for (const std::string& fact : manifest.unbuilt) out += "  " + fact + "\n";
  return out;
}

// What --wav made.
std::string listen_line(const BankReport& report, const ListenFiles& listen) {
  const SampleEncoding& facts = report.format->encoding();
  if (facts.wave_is_stored) {
    return fmt::format("the tones of a {} bank are WAVE files already: no more to listen to\n",
                       report.format_name());
  }
  const size_t w = listen.files.size();
  const std::string rate = report.format->stores_rates() ? std::string("at their rates")
                                                         : fmt::format("at {} Hz", listen.rate);
  return fmt::format("{} .wav file{} to listen to ({} mono {}), {}\n", w, w == 1 ? "" : "s",
                     facts.listen_depth, rate,
                     report.relink.list_text.empty() ? "not in the manifest" : "not in the list");
}

// The warnings printed once the outputs are known to be allowed.
void warn_before_writing(const std::string& bank, const RelinkPlan& plan,
                         const UnpackManifest& manifest) {
  const char* again = plan.commands.empty() ? "build" : "a relink";
  for (const std::string& fact : plan.differences) {
    print_warning(bank + ": " + again + " will not reproduce: " + fact);
  }
  if (manifest.text.empty()) {
    print_warning(bank + ": no manifest is written: " + manifest.why_not);
  }
}

}  // namespace

int run_unpack(const UnpackCommand& command, const RunSettings& settings) {
  const std::string& bank = command.bank;
  const Result<std::string> folder = unpack_folder(command);
  if (!folder) {
    print_error(folder.failure().message());
    return kExitUsage;
  }
  const std::string& directory = *folder;
  tools::InputFile file;
  const Result<BankReport> table = read_bank_table(bank, file, command.read);
  if (!table) {
    print_error(file_message(table.failure()));
    return kExitFailure;
  }
  const BankReport& report = *table;
  const RelinkPlan& plan = report.relink;
  const UnpackManifest manifest = plan_manifest(report);

  Spool spool;  // the listen files' samples, copied from there by `outputs`
  OutputSet outputs(directory, {settings.file_mode, settings.force, true});
  outputs.protect(file.device(), file.inode());
  Result<ListenFiles> listen = ListenFiles{};
  if (command.wav && !report.format->encoding().wave_is_stored) {
    listen = make_listen_files(command, report, file, directory, manifest.name, spool);
    if (!listen) {
      print_error(file_message(listen.failure()));
      return kExitFailure;
    }
  }
  add_outputs(outputs, plan, manifest, file, *listen);
  if (report.format->stores_rates() && command.rate != 0) {
    print_warning(bank + ": --rate is not used: the tones of a " +
                  std::string(report.format_name()) + " bank " +
                  (report.format->encoding().wave_is_stored ? "are WAVE files at their own rates"
                                                            : "play at the rates it gives"));
  }
  if (!outputs_allowed(outputs)) return kExitFailure;
  warn_before_writing(bank, plan, manifest);
  if (!write_outputs(outputs)) return kExitFailure;

  std::string out = written_lines(outputs) + relink_line(plan, directory);
  out += manifest_lines(manifest, plan);
  if (command.wav) out += listen_line(report, *listen);
  write_stdout(out);
  return kExitOk;
}

}  // namespace bankkit
