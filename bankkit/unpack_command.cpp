// bankkit unpack: every tone of a bank as a file, and the list that relinks
// them, written all together or not at all.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "bankkit/bank_report.h"
#include "bankkit/commands.h"
#include "bankkit/output_set.h"
#include "bankkit/relink_plan.h"
#include "bankkit/text_format.h"
#include "bankkit/wave_output.h"
#include "formats/adpcm.h"

namespace bankkit {

namespace {

// Beside the bank, named after it without its extension; empty when the
// name has none.
std::string default_directory(const std::string& bank) {
  // Trailing slashes are dropped before the last slash is sought, so the directory part is
  // everything up to the final component; for "sounds/drums.p86" with stem "drums" this gives
  // "sounds/drums", and a bank path with no slash gives just the stem, a directory in the current
  // one.
  const std::string name = last_component(bank);
  const std::string stem = name_without_extension(name);
  if (stem.empty()) return std::string();
  std::string_view path = bank;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return stem;
  return std::string(path.substr(0, slash + 1)) + stem;
}

std::string command_line(const std::vector<std::string>& commands) {
  std::string line;
  // Joins the commands with " && " so they run as one shell line that stops at the first failure;
  // {"a", "b"} gives "a && b", and no commands give an empty string.
  for (const std::string& c : commands) line += (line.empty() ? "" : " && ") + c;
  return line;
}

// Each byte goes to std::tolower as an unsigned char, which keeps bytes above 127 within the range
// tolower accepts; names are compared in this form, so two names differing only in case count as
// the same.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The WAVE files to listen to beside the extracted P86 slots and PPC
// elements: a tone file's name with .wav, unless that name is taken.
// False with a message when a tone's bytes cannot be read.
struct ListenFiles {
  // One entry per tone, in the order of plan.tones, so entry i belongs to tone i; run_unpack pairs
  // them by that index.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  int64_t rate = 0;
};

bool make_listen_files(const BankReport& report, const tools::InputFile& file, uint32_t rate,
                       ListenFiles& out, std::string* error) {
  const bool p86 = report.kind == BankKind::P86;
  // A rate of 0 means none was given, and the kind of bank picks the default.
  out.rate = rate != 0 ? rate : (p86 ? 16540 : 16000);
  const RelinkPlan& plan = report.relink;
  // The list's name and every tone file's name are reserved before any .wav name is chosen, so no
  // WAVE file can take one of them, even with different case.
  std::set<std::string> taken{lower(plan.list_name)};
  for (const ToneFile& tone : plan.tones) taken.insert(lower(tone.name));
  for (const ToneFile& tone : plan.tones) {
    // tone.count bytes are read from the bank at tone.from; a failed read is reported with the
    // text of EIO.
    std::vector<uint8_t> bytes(static_cast<size_t>(tone.count));
    if (!file.read_exact(tone.from, bytes.data(), tone.count)) {
      *error = std::strerror(EIO);
      return false;
    }
    std::vector<int16_t> samples;
    if (p86) {
      samples.resize(bytes.size());
      // P86 bytes are signed 8-bit samples, scaled by 256 to 16 bits: 0xFF is -1 and becomes -256,
      // which the 8-bit WAVE output turns back into the same sample.
      for (size_t i = 0; i < bytes.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<int8_t>(bytes[i]) * 256);
    } else {
      // Every bank kind other than P86 that reaches this function has its tones decoded as ADPCM.
      samples = formats::decode_adpcm(bytes);
    }
    std::vector<uint8_t> wave;
    if (!make_wave_file(samples, out.rate, p86, wave, error)) return false;
    const std::string stem = name_without_extension(tone.name);
    std::string name = stem + ".wav";
    // If "kick.wav" is already taken, "kick-2.wav" is tried next, then "kick-3.wav", and so on
    // until a free name turns up.
    for (int n = 2; taken.count(lower(name)) != 0; ++n)
      name = stem + "-" + std::to_string(n) + ".wav";
    // The chosen name is reserved as well, so a later tone with the same stem moves on to the next
    // suffix.
    taken.insert(lower(name));
    out.files.emplace_back(std::move(name), std::move(wave));
  }
  return true;
}

}  // namespace

int run_unpack(const UnpackCommand& command) {
  const std::string& bank = command.bank;
  const std::string directory = command.output.empty() ? default_directory(bank) : command.output;
  // Empty only when no -o was given and the bank's name has no stem to use.
  if (directory.empty()) {
    print_error(bank +
                ": the name has no extension to leave out for the output directory; "
                "name one with -o DIR");
    return kExitUsage;
  }

  tools::InputFile file;
  BankReport report;
  if (!read_whole_bank(bank, file, &report)) return kExitFailure;
  std::string error;

  const RelinkPlan& plan = report.relink;
  OutputSet outputs(directory);
  outputs.protect(file.device(), file.inode());
  ListenFiles listen;
  // The listen files are built before any output is added, so a tone that cannot be read stops the
  // run before anything is written; a PZI bank never gets them.
  if (command.wav && report.kind != BankKind::Pzi) {
    if (!make_listen_files(report, file, command.rate, listen, &error)) {
      print_error(bank + ": cannot make the WAVE files to listen to: " + error);
      return kExitFailure;
    }
  }
  for (size_t i = 0; i < plan.tones.size(); ++i) {
    const ToneFile& tone = plan.tones[i];
    ToneFileFrame frame = tone_file_frame(tone);
    std::vector<OutputSet::Piece> pieces;
    // Each tone file is three pieces: the frame's leading bytes, tone.count bytes copied from the
    // bank at tone.from, and the frame's trailing bytes.
    pieces.push_back({std::move(frame.before), nullptr, 0, 0});
    pieces.push_back({{}, &file, tone.from, tone.count});
    pieces.push_back({std::move(frame.after), nullptr, 0, 0});
    outputs.add(tone.name, std::move(pieces));
    // listen.files is empty unless WAVE files were asked for and built, so in that case no WAVE
    // output is added here.
    if (i < listen.files.size()) {
      auto& [name, wave] = listen.files[i];
      outputs.add(name, {{std::move(wave), nullptr, 0, 0}});
    }
  }
  // The list text is added last, after every tone file and WAVE file.
  outputs.add(plan.list_name, {{std::vector<uint8_t>(plan.list_text.begin(), plan.list_text.end()),
                                nullptr, 0, 0}});
  if (report.kind == BankKind::Pzi && command.rate != 0) {
    print_warning(bank +
                  ": --rate is not used: the tones of a PZI bank are WAVE files at their "
                  "own rates");
  }

  // The outputs are checked before the differences are printed, so a refused run prints none of
  // them, and nothing is written.
  if (!outputs_allowed(outputs, command.force)) return kExitFailure;
  for (const std::string& fact : plan.differences) {
    print_warning(bank + ": a relink will not reproduce: " + fact);
  }
  if (!write_outputs(outputs)) return kExitFailure;

  std::string out = written_lines(outputs);
  const size_t n = plan.tones.size();
  // For one tone, "out" and the commands {"a", "b"}, this reads "1 tone written to out; there, `a
  // && b` ".
  out += format_text("%zu tone%s written to %s; there, `%s` ", n, n == 1 ? "" : "s",
                     directory.c_str(), command_line(plan.commands).c_str());
  // The sentence ends one of two ways, depending on whether the plan reproduces the bank byte for
  // byte.
  if (plan.reproducible()) {
    out += "relinks " + plan.relinked_name + " byte for byte\n";
  } else {
    out += format_text("relinks the bank, but not byte for byte (%zu difference%s above)\n",
                       plan.differences.size(), plan.differences.size() == 1 ? "" : "s");
  }
  if (command.wav) {
    const size_t w = listen.files.size();
    // For a P86 bank with 3 tones at the default rate, this reads "3 .wav files to listen to
    // (8-bit mono at 16540 Hz), not in the list".
    out +=
        report.kind == BankKind::Pzi
            ? std::string("the tones of a PZI bank are WAVE files already: no more to listen to\n")
            : format_text("%zu .wav file%s to listen to (%s mono at %lld Hz), not in the list\n", w,
                          w == 1 ? "" : "s",
                          report.kind == BankKind::P86 ? "8-bit" : "16-bit decoded",
                          static_cast<long long>(listen.rate));
  }
  write_stdout(out);
  return kExitOk;
}

}  // namespace bankkit
