// bankkit unpack: every tone of a bank as a file, and the list that relinks
// them, written all together or not at all.
#include <cerrno>
#include <cstring>

#include "bankkit/bank_report.h"
#include "bankkit/commands.h"
#include "bankkit/output_set.h"
#include "bankkit/relink_plan.h"
#include "bankkit/text_format.h"

namespace bankkit {

namespace {

// Beside the bank, named after it without its extension; empty when the
// name has none.
std::string default_directory(const std::string& bank) {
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
  for (const std::string& c : commands) line += (line.empty() ? "" : " && ") + c;
  return line;
}

}  // namespace

int run_unpack(const UnpackCommand& command) {
  const std::string& bank = command.bank;
  const std::string directory = command.output.empty() ? default_directory(bank) : command.output;
  if (directory.empty()) {
    print_error(bank +
                ": the name has no extension to leave out for the output directory; "
                "name one with -o DIR");
    return kExitUsage;
  }

  tools::InputFile file;
  std::string error;
  if (!open_bank(bank, file, &error)) {
    print_error(error);
    return kExitFailure;
  }
  const BankReport report = analyse_bank(file, last_component(bank));
  if (report.read_error) {
    print_error(bank + ": cannot read it: " + std::strerror(EIO));
    return kExitFailure;
  }
  if (report.kind == BankKind::Unknown) {
    print_error(bank + ": not a PZI, P86 or PPC bank");
    return kExitFailure;
  }
  if (!report.table_complete) {
    print_error(bank + ": " + report.problems.front().message);
    return kExitFailure;
  }

  const RelinkPlan& plan = report.relink;
  OutputSet outputs(directory);
  outputs.protect(file.device(), file.inode());
  for (const ToneFile& tone : plan.tones) {
    ToneFileFrame frame = tone_file_frame(tone);
    std::vector<OutputSet::Piece> pieces;
    pieces.push_back({std::move(frame.before), nullptr, 0, 0});
    pieces.push_back({{}, &file, tone.from, tone.count});
    pieces.push_back({std::move(frame.after), nullptr, 0, 0});
    outputs.add(tone.name, std::move(pieces));
  }
  outputs.add(plan.list_name, {{std::vector<uint8_t>(plan.list_text.begin(), plan.list_text.end()),
                                nullptr, 0, 0}});

  const std::vector<std::string> refusals = outputs.check(command.force);
  for (const std::string& refusal : refusals) print_error(refusal);
  if (!refusals.empty()) return kExitFailure;

  for (const std::string& fact : plan.differences) {
    print_warning(bank + ": a relink will not reproduce: " + fact);
  }
  if (!outputs.write(&error)) {
    print_error(error + "; nothing was written");
    return kExitFailure;
  }

  std::string out;
  for (const OutputSet::Written& w : outputs.written()) {
    out += format_text("wrote %s (%lld bytes)\n", w.path.c_str(), static_cast<long long>(w.size));
  }
  const size_t n = plan.tones.size();
  out += format_text("%zu tone%s written to %s; there, `%s` ", n, n == 1 ? "" : "s",
                     directory.c_str(), command_line(plan.commands).c_str());
  if (plan.reproducible()) {
    out += "relinks " + plan.relinked_name + " byte for byte\n";
  } else {
    out += format_text("relinks the bank, but not byte for byte (%zu difference%s above)\n",
                       plan.differences.size(), plan.differences.size() == 1 ? "" : "s");
  }
  write_stdout(out);
  return kExitOk;
}

}  // namespace bankkit
