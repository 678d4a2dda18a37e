// bankkit info: the report of each bank on standard output, problems
// included; standard error only for files that cannot be read.
#include <cerrno>
#include <cstring>

#include "bankkit/banks/bank_report.h"
#include "bankkit/banks/info_report.h"
#include "bankkit/program/commands.h"

namespace bankkit {

int run_info(const InfoCommand& command) {
  const InfoOptions options{command.ppc_rate};
  int status = kExitOk;
  nlohmann::ordered_json banks = nlohmann::ordered_json::array();
  bool first = true;
  for (const std::string& path : command.banks) {
    tools::InputFile file;
    std::string error;
    BankReport report;
    if (open_bank(path, file, &error)) {
      report = analyse_bank(file, last_component(path));
      if (report.read_error) error = path + ": cannot read it: " + std::strerror(EIO);
    }
    if (!error.empty()) {
      print_error(error);
      if (command.json) banks.push_back(info_json_error(path, error.substr(path.size() + 2)));
      status = kExitFailure;
      continue;
    }
    if (report.has_problems()) status = kExitFailure;
    if (command.json) {
      banks.push_back(info_json(report, path, options));
    } else {
      write_stdout((first ? "" : "\n") + info_text(report, path, options));
      first = false;
    }
  }
  if (command.json)
    write_stdout(json_document(nlohmann::ordered_json{{"banks", std::move(banks)}}));
  return status;
}

}  // namespace bankkit
