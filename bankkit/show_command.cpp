// bankkit show: a bank as one HTML page, written whole or not at all, with
// the WAVE files of its players in a folder beside it when they are too
// many to embed.
#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "bankkit/bank_format.h"
#include "bankkit/bank_report.h"
#include "bankkit/commands.h"
#include "bankkit/output_set.h"
#include "bankkit/show_page.h"

namespace bankkit {

// Every check that can refuse the run comes before the output set is filled: the page path,
// reading the table and reading the tones.
int run_show(const ShowCommand& command) {
  const std::string& bank = command.bank;
  const std::string page_path = command.output.empty() ? default_page_path(bank) : command.output;
  const std::string leaf = last_component(page_path);
  // A path ending in a slash, or whose last component is . or .., cannot be the page's file. It is
  // refused as a usage error before the bank is opened.
  if (page_path.back() == '/' || leaf == "." || leaf == "..") {
    print_error(page_path + ": names a directory; name the page's file with -o PAGE.html");
    return kExitUsage;
  }

  tools::InputFile file;
  BankReport report;
  if (!read_bank_table(bank, file, &report)) return kExitFailure;
  const std::string bank_name = last_component(bank);
  // Where the format stores rates, a given --rate only draws a warning and the run goes on.
  if (report.format->stores_rates() && command.rate != 0) {
    print_warning(bank + ": --rate is not used: the tones of a " +
                  std::string(report.format_name()) + " bank play at their own rates");
  }

  ShowOptions options;
  options.rate = command.rate;
  // The folder is named from the page's file name. It travels in the options, so the page links to
  // the same folder the files are added under below.
  options.audio_folder = audio_folder_for(leaf);
  const ShowPage page = build_show_page(report, file, bank_name, options);
  // build_show_page gives no errno of its own, so a failed read is reported with the text of EIO.
  if (page.read_error) {
    print_error(bank + ": cannot read it: " + std::strerror(EIO));
    return kExitFailure;
  }

  const std::string directory = directory_of(page_path);
  OutputSet outputs(directory, {command.file_mode, command.force, false});
  outputs.protect(file.device(), file.inode());
  outputs.add_bytes(leaf, std::vector<uint8_t>(page.html.begin(), page.html.end()));
  for (const AudioFile& a : page.audio) {
    std::vector<OutputSet::Piece> pieces;
    pieces.push_back(OutputSet::Piece::of_bytes(a.before));
    // A copy piece is added only when the entry names bytes of the bank. Converted samples come
    // already inside `before`.
    if (a.count > 0) pieces.push_back(OutputSet::Piece::copy(file, a.from, a.count));
    pieces.push_back(OutputSet::Piece::of_bytes(a.after));
    outputs.add(options.audio_folder + "/" + a.name, std::move(pieces));
  }

  // The || stops at the first refusal, so write_outputs runs only when every output was allowed.
  if (!outputs_allowed(outputs) || !write_outputs(outputs)) return kExitFailure;

  std::string out = written_lines(outputs);
  const size_t tones = report.tones.size();
  const size_t problems = report.problems.size();
  const char* label = report.entry_label();
  out += fmt::format("{}: {} {}{} ({} with a player), ", page_path, tones, label,
                     tones == 1 ? "" : "s", page.players);
  out += problems == 0 ? std::string("no problems")
                       : fmt::format("{} problem{} marked", problems, problems == 1 ? "" : "s");
  out += "; open it in a browser\n";
  write_stdout(out);
  return kExitOk;
}

}  // namespace bankkit
