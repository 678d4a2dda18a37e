// bankkit show: a bank as one HTML page, written whole or not at all, with
// the WAVE files of its players in a folder beside it when they are too
// many to embed.
#include <cerrno>
#include <cstring>

#include "bankkit/bank_report.h"
#include "bankkit/commands.h"
#include "bankkit/output_set.h"
#include "bankkit/show_page.h"
#include "bankkit/text_format.h"

namespace bankkit {

namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != end[i]) return false;
  }
  return true;
}

// The folder for a page's audio: the page's name without .html (or .htm)
// and with _audio.
std::string audio_folder_for(const std::string& page) {
  std::string stem = page;
  for (const std::string_view end : {std::string_view(".html"), std::string_view(".htm")}) {
    if (ends_with_ignoring_case(stem, end) && stem.size() > end.size()) {
      stem.resize(stem.size() - end.size());
      break;
    }
  }
  return stem + "_audio";
}

// The directory part of a path ("" for none).
std::string directory_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return std::string();
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

int run_show(const ShowCommand& command) {
  const std::string& bank = command.bank;
  std::string page_path = command.output;
  if (page_path.empty()) {
    std::string_view trimmed = bank;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    page_path = std::string(trimmed) + ".html";
  }
  const std::string leaf = last_component(page_path);
  if (page_path.back() == '/' || leaf == "." || leaf == "..") {
    print_error(page_path + ": names a directory; name the page's file with -o PAGE.html");
    return kExitUsage;
  }

  tools::InputFile file;
  BankReport report;
  if (!read_whole_bank(bank, file, &report)) return kExitFailure;
  const std::string bank_name = last_component(bank);
  if (report.kind == BankKind::Pzi && command.rate != 0) {
    print_warning(bank + ": --rate is not used: the tones of a PZI bank play at their own rates");
  }

  ShowOptions options;
  options.rate = command.rate;
  options.audio_folder = audio_folder_for(leaf);
  const ShowPage page = build_show_page(report, file, bank_name, options);
  if (page.read_error) {
    print_error(bank + ": cannot read it: " + std::strerror(EIO));
    return kExitFailure;
  }

  const std::string directory = directory_of(page_path);
  OutputSet outputs(directory);
  outputs.protect(file.device(), file.inode());
  outputs.add(leaf, {{std::vector<uint8_t>(page.html.begin(), page.html.end()), nullptr, 0, 0}});
  for (const AudioFile& a : page.audio) {
    std::vector<OutputSet::Piece> pieces;
    pieces.push_back({a.before, nullptr, 0, 0});
    if (a.count > 0) pieces.push_back({{}, &file, a.from, a.count});
    pieces.push_back({a.after, nullptr, 0, 0});
    outputs.add(options.audio_folder + "/" + a.name, std::move(pieces));
  }

  if (!outputs_allowed(outputs, command.force) || !write_outputs(outputs)) return kExitFailure;

  std::string out = written_lines(outputs);
  const size_t tones = report.tones.size();
  const size_t problems = report.problems.size();
  const char* label = entry_label(report.kind);
  out += format_text("%s: %zu %s%s (%d with a player), ", page_path.c_str(), tones, label,
                     tones == 1 ? "" : "s", page.players);
  out += problems == 0 ? std::string("no problems")
                       : format_text("%zu problem%s marked", problems, problems == 1 ? "" : "s");
  out += "; open it in a browser\n";
  write_stdout(out);
  return kExitOk;
}

}  // namespace bankkit
