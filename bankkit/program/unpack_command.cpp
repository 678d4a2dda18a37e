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

// The WAVE files to listen to beside the extracted P86 slots and PPC
// elements: a tone file's name with .wav, unless that name is taken. Their
// samples are decoded into `spool` a block at a time, and each file is
// copied from there when the outputs are written. False with a message
// when a tone's bytes cannot be read or the spool cannot take them.
struct ListenFiles {
  std::vector<std::pair<std::string, std::vector<OutputSet::Piece>>> files;
  int64_t rate = 0;
};

bool make_listen_files(const BankReport& report, const tools::InputFile& file, uint32_t rate,
                       const std::string& manifest_name, Spool& spool, ListenFiles& out,
                       std::string* error) {
  const BankFormat& format = *report.format;
  out.rate = format.play_rate(Tone{}, rate);
  const RelinkPlan& plan = report.relink;
  NameSet names;
  names.reserve(plan.list_name);
  names.reserve(manifest_name);
  for (const ToneFile& tone : plan.tones) names.reserve(tone.name);
  for (const ToneFile& tone : plan.tones) {
    const Result<SpooledRange> wave =
        spool_tone_wave(file, tone.from, tone.count, format.encoding(), out.rate, spool);
    if (!wave) {
      *error = spool.failed() ? "cannot keep them in a temporary file: " + wave.failure().why
                              : wave.failure().why;
      return false;
    }
    std::vector<OutputSet::Piece> pieces;
    pieces.push_back(OutputSet::Piece::copy(spool, wave->at, wave->size));
    out.files.emplace_back(names.claim(name_without_extension(tone.name) + ".wav"),
                           std::move(pieces));
  }
  return true;
}

}  // namespace

int run_unpack(const UnpackCommand& command, const RunSettings& settings) {
  const std::string& bank = command.bank;
  std::string directory = command.output;
  std::string error;
  if (directory.empty() && !default_unpack_folder(bank, &directory, &error)) {
    print_error(error);
    return kExitUsage;
  }

  tools::InputFile file;
  BankReport report;
  if (!read_bank_table(bank, file, &report)) return kExitFailure;

  const RelinkPlan& plan = report.relink;
  const UnpackManifest manifest = plan_manifest(report);
  Spool spool;  // the listen files' samples, copied from there by `outputs`
  OutputSet outputs(directory, {settings.file_mode, settings.force, true});
  outputs.protect(file.device(), file.inode());
  ListenFiles listen;
  const bool tones_are_waves = report.format->encoding().wave_is_stored;
  if (command.wav && !tones_are_waves) {
    if (!spool.open(directory)) {
      error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    }
    if (!spool.is_open() ||
        !make_listen_files(report, file, command.rate, manifest.name, spool, listen, &error)) {
      print_error(bank + ": cannot make the WAVE files to listen to: " + error);
      return kExitFailure;
    }
  }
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
  outputs.add_bytes(plan.list_name,
                    std::vector<uint8_t>(plan.list_text.begin(), plan.list_text.end()));
  if (!manifest.text.empty()) {
    outputs.add_bytes(manifest.name,
                      std::vector<uint8_t>(manifest.text.begin(), manifest.text.end()));
  }
  if (report.format->stores_rates() && command.rate != 0) {
    print_warning(bank + ": --rate is not used: the tones of a " +
                  std::string(report.format_name()) + " bank are WAVE files at their own rates");
  }

  if (!outputs_allowed(outputs)) return kExitFailure;
  for (const std::string& fact : plan.differences) {
    print_warning(bank + ": a relink will not reproduce: " + fact);
  }
  if (manifest.text.empty()) {
    print_warning(bank + ": no manifest is written: " + manifest.why_not);
  }
  if (!write_outputs(outputs)) return kExitFailure;

  std::string out = written_lines(outputs);
  const size_t n = plan.tones.size();
  out += fmt::format("{} tone{} written to {}; there, `{}` ", n, n == 1 ? "" : "s", directory,
                     command_line(plan.commands));
  if (plan.reproducible()) {
    out += "relinks " + plan.relinked_name + " byte for byte\n";
  } else {
    out += fmt::format("relinks the bank, but not byte for byte ({} difference{} above)\n",
                       plan.differences.size(), plan.differences.size() == 1 ? "" : "s");
  }
  if (!manifest.text.empty()) {
    out += fmt::format("there, `{}` builds {}", manifest.command, plan.relinked_name);
    const size_t u = manifest.unbuilt.size();
    if (manifest.reproducible) {
      out += " byte for byte\n";
    } else if (u == 0) {
      out += " again, but not byte for byte\n";
    } else {
      out += fmt::format(", {} not as {} {}:\n", u == 1 ? "one tone" : fmt::format("{} tones", u),
                         u == 1 ? "it" : "they", u == 1 ? "is" : "are");
      for (const std::string& fact : manifest.unbuilt) out += "  " + fact + "\n";
    }
  }
  if (command.wav) {
    const size_t w = listen.files.size();
    out +=
        tones_are_waves
            ? fmt::format("the tones of a {} bank are WAVE files already: no more to listen to\n",
                          report.format_name())
            : fmt::format("{} .wav file{} to listen to ({} mono at {} Hz), not in the list\n", w,
                          w == 1 ? "" : "s", report.format->encoding().listen_depth, listen.rate);
  }
  write_stdout(out);
  return kExitOk;
}

}  // namespace bankkit
