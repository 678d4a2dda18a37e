/*
 * Gives the commands their shared helpers: messages on the standard streams, the opening of inputs
 * as regular files, the reading of a bank's table, folder names for case hints, the choice of an
 * output format, and the checking and writing of an output set. read_bank_table opens the file
 * with open_bank, then hands it to analyse_bank_table. Only a failed write to standard output
 * throws, as StdoutError; a failed write to standard error is ignored.
 */
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "bankkit/banks/bank_format.h"
#include "bankkit/basics/console_text.h"
#include "bankkit/basics/words.h"
#include "bankkit/files/output_paths.h"
#include "bankkit/program/commands.h"
#include "common/output_writer.h"

namespace bankkit {

void write_stdout(std::string_view text) {
  const std::string shown = shown_lines(text);
  // errno is read at once, in the throw, while it still holds the reason write_all failed.
  if (!tools::write_all(1, shown)) {
    throw StdoutError(errno);
  }
}

// The result of write_all is dropped: a message lost on standard error neither throws nor changes
// the exit status.
void write_stderr(std::string_view text) { tools::write_all(2, text); }

void print_error(std::string_view message) {
  std::string line = "bankkit: error: ";
  line += shown_name(message);
  line += "\n";
  write_stderr(line);
}

void print_warning(std::string_view message) {
  std::string line = "bankkit: warning: ";
  line += shown_name(message);
  line += "\n";
  write_stderr(line);
}

std::string file_message(const Failure& failure) { return failure.what + ": " + failure.why; }

Status open_bank(const std::string& path, tools::InputFile& file) {
  // The limit is int64_t's largest, so no input is refused for its size here; callers such as
  // read_manifest and read_list check their own limits.
  switch (file.open(path, std::numeric_limits<int64_t>::max())) {
    case tools::InputFile::Open::Ok:
      break;
    case tools::InputFile::Open::Failed:
    case tools::InputFile::Open::Unmeasurable: {
      const int error = errno;
      return Failure::system(path, error);
    }
  }
  // A file that is not regular is examined again so that a folder gets the system's EISDIR reason;
  // it is closed either way, leaving the caller nothing open.
  if (file.is_regular()) return {};
  struct stat st;
  const bool directory = ::fstat(file.fd(), &st) == 0 && S_ISDIR(st.st_mode);
  file.close();
  if (directory) return Failure::system(path, EISDIR);
  return Failure{path, "not a regular file"};
}

Result<BankReport> analyse_bank_table(const tools::InputFile& file, const std::string& path,
                                      const ReadOptions& read) {
  BankReport report = analyse_bank(file, last_component(path), read);
  if (report.read_error) return Failure{path, std::string("cannot read it: ") + std::strerror(EIO)};
  if (report.format == nullptr) return Failure{path, "not a " + format_names(" or ") + " bank"};
  // The first problem recorded is given as the reason the table is cut short.
  if (!report.table_complete) return Failure{path, report.problems.front().message};
  return report;
}

Result<BankReport> read_bank_table(const std::string& path, tools::InputFile& file,
                                   const ReadOptions& read) {
  if (Status opened = open_bank(path, file); !opened) return opened.failure();
  return analyse_bank_table(file, path, read);
}

std::vector<std::string> folder_names(const std::string& folder) {
  // At most this many names are kept, bounding time and memory on a huge folder; a case hint may
  // then miss a match.
  constexpr size_t kMostNames = 100000;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return {};
  std::vector<std::string> names;
  while (names.size() < kMostNames) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::string case_hint(const std::string& path) {
  const std::string name = last_component(path);
  for (const std::string& other : folder_names(directory_of(path))) {
    // The exact name is skipped: for a missing "kick.wav" beside "Kick.wav", only "Kick.wav"
    // yields the hint.
    if (other != name && same_ignoring_case(other, name)) {
      return " (differs only in case from '" + shown_name(other) + "')";
    }
  }
  return {};
}

Result<const BankFormat*> output_format(const std::string& format, const std::string& output) {
  const BankFormat* named = format_for_file_name(output);
  if (format.empty()) {
    if (named == nullptr) {
      return Failure{"", fmt::format("{}: no format: give --format ({}) or an output named for one",
                                     output, format_names(" or "))};
    }
    return named;
  }
  const BankFormat* given = find_bank_format(format);
  // When the output's name names no format, the given one is taken as it is; when both name one,
  // they must be the same.
  if (named != nullptr && named != given) {
    return Failure{"", fmt::format("--format says {} but the output's name {} says {}",
                                   given->name(), output, named->name())};
  }
  return given;
}

bool outputs_allowed(OutputSet& outputs) {
  const std::vector<std::string> refusals = outputs.check();
  for (const std::string& refusal : refusals) print_error(refusal);
  return refusals.empty();
}

bool write_outputs(OutputSet& outputs) {
  const Status written = outputs.write();
  if (written) return true;
  print_error(written.failure().message());
  return false;
}

std::string written_lines(const OutputSet& outputs) {
  std::string out;
  for (const OutputSet::Written& w : outputs.written()) {
    out += fmt::format("wrote {} ({} bytes)\n", shown_name(w.path), w.size);
  }
  return out;
}

}  // namespace bankkit
