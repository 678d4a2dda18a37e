#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "bankkit/banks/bank_format.h"
#include "bankkit/basics/console_text.h"
#include "bankkit/program/commands.h"
#include "common/output_writer.h"

namespace bankkit {

void write_stdout(std::string_view text) {
  const std::string shown = shown_lines(text);
  if (!tools::write_all(1, reinterpret_cast<const uint8_t*>(shown.data()),
                        static_cast<int64_t>(shown.size()))) {
    throw StdoutError(errno);
  }
}

void write_stderr(std::string_view text) {
  tools::write_all(2, reinterpret_cast<const uint8_t*>(text.data()),
                   static_cast<int64_t>(text.size()));
}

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

Status open_bank(const std::string& path, tools::InputFile& file) {
  switch (file.open(path, std::numeric_limits<int64_t>::max())) {
    case tools::InputFile::Open::Ok:
      break;
    case tools::InputFile::Open::Failed:
    case tools::InputFile::Open::Unmeasurable:
      return Failure::system(path, errno);
  }
  if (file.is_regular()) return {};
  struct stat st;
  const bool directory = ::fstat(file.fd(), &st) == 0 && S_ISDIR(st.st_mode);
  Failure failure =
      directory ? Failure::system(path, EISDIR) : Failure{path, "not a regular file", 0};
  file.close();
  return failure;
}

bool open_bank(const std::string& path, tools::InputFile& file, std::string* error) {
  const Status opened = open_bank(path, file);
  // The path leads the message even when it is empty.
  if (!opened) *error = path + ": " + opened.failure().why;
  return opened.ok();
}

bool read_bank_table(const std::string& path, tools::InputFile& file, BankReport* report) {
  std::string error;
  if (!open_bank(path, file, &error)) {
    print_error(error);
    return false;
  }
  *report = analyse_bank(file, last_component(path));
  if (report->read_error) {
    print_error(path + ": cannot read it: " + std::strerror(EIO));
    return false;
  }
  if (report->format == nullptr) {
    print_error(path + ": not a " + format_names(" or ") + " bank");
    return false;
  }
  if (!report->table_complete) {
    print_error(path + ": " + report->problems.front().message);
    return false;
  }
  return true;
}

bool outputs_allowed(OutputSet& outputs) {
  const std::vector<std::string> refusals = outputs.check();
  for (const std::string& refusal : refusals) print_error(refusal);
  return refusals.empty();
}

bool write_outputs(OutputSet& outputs) {
  std::string error;
  if (outputs.write(&error)) return true;
  print_error(error);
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
