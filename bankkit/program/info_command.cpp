// bankkit info: the report of each bank on standard output, problems
// included; standard error only for files that cannot be read.
#include <cerrno>
#include <cstring>

#include "bankkit/banks/bank_report.h"
#include "bankkit/banks/info_report.h"
#include "bankkit/program/commands.h"

namespace bankkit {

namespace {

// The bank at `path`, analysed, or why it cannot be read.
Result<BankReport> read_bank(const std::string& path, const ReadOptions& read) {
  tools::InputFile file;
  if (Status opened = open_bank(path, file); !opened) return opened.failure();
  BankReport report = analyse_bank(file, last_component(path), read);
  if (report.read_error)
    return Failure{path, std::string("cannot read it: ") + std::strerror(EIO), EIO};
  return report;
}

}  // namespace

int run_info(const InfoCommand& command) {
  const InfoOptions options{command.ppc_rate};
  int status = kExitOk;
  nlohmann::ordered_json banks = nlohmann::ordered_json::array();
  bool first = true;
  for (const std::string& path : command.banks) {
    const Result<BankReport> report = read_bank(path, command.read);
    if (!report) {
      const Failure& failure = report.failure();
      // The path leads the message even when it is empty.
      print_error(failure.what + ": " + failure.why);
      if (command.json) banks.push_back(info_json_error(failure));
      status = kExitFailure;
      continue;
    }
    if (report->has_problems()) status = kExitFailure;
    if (command.json) {
      banks.push_back(info_json(*report, path, options));
    } else {
      write_stdout((first ? "" : "\n") + info_text(*report, path, options));
      first = false;
    }
  }
  if (command.json)
    write_stdout(json_document(nlohmann::ordered_json{{"banks", std::move(banks)}}));
  return status;
}

}  // namespace bankkit
