// bankkit: reads the suite's banks (PZI, P86, PPC), reports what they hold
// and what is wrong with them, and takes them apart into files and a list
// that our linkers turn back into the same bank.
#include <CLI/CLI.hpp>
#include <string>

#include "bankkit/commands.h"
#include "common/output_file.h"

#ifndef BANKKIT_VERSION
#error "BANKKIT_VERSION comes from the build"
#endif

namespace {

constexpr const char* kFooter = R"(Examples:
  bankkit info drums.pzi lead.pzi      what the banks hold, and every problem
  bankkit info --json drums.ppc        the same as one JSON document
  bankkit unpack drums.pzi             tones and list into drums/
  cd drums && zarnotek link drums.lxi  the same bank again, byte for byte

Exit status: 0 success, 1 failure (also a bank with problems, for info),
2 a usage error.)";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  tools::guard_standard_descriptors();

  CLI::App app{
      "Reads the sample banks of the suite (PZI, P86, PPC), reports what they hold\n"
      "and takes them apart into files that relink to the same bank.",
      "bankkit"};
  app.set_version_flag("--version", std::string("bankkit ") + BANKKIT_VERSION,
                       "Print the version and exit");
  app.require_subcommand(1);
  app.footer(kFooter);

  bankkit::InfoCommand info;
  CLI::App* info_app = app.add_subcommand(
      "info", "Show the format, size and tone table of each bank, and every problem found");
  info_app->add_option("BANK", info.banks, "Bank files (the format is told from the content)")
      ->required()
      ->type_name("FILE");
  info_app->add_flag("--json", info.json, "Print one JSON document instead of text");
  info_app->add_option("--rate", info.ppc_rate, "Sample rate in Hz for PPC durations")
      ->check(CLI::Range(1u, 10000000u).description(""))
      ->type_name("HZ")
      ->capture_default_str();
  info_app->footer(
      "Exit status: 0 when every bank was read and has no problem, 1 otherwise, 2 a usage error.");

  bankkit::UnpackCommand unpack;
  CLI::App* unpack_app = app.add_subcommand(
      "unpack", "Write every tone of a bank to a file, with a list that relinks the bank");
  unpack_app->add_option("BANK", unpack.bank, "The bank to take apart")
      ->required()
      ->type_name("FILE");
  unpack_app
      ->add_option("-o,--output", unpack.output,
                   "Directory to write into (default: the bank's name without its "
                   "extension, beside the bank)")
      ->type_name("DIR");
  unpack_app->add_flag("--force", unpack.force, "Replace files that exist");
  unpack_app->footer(
      "PZI tones become 8-bit mono WAVE files (a tone of 0 bytes a .ppi file), P86 slots\n"
      ".pc8 files, PPC elements .adp files; the list relinks them with zarnotek link\n"
      "(P86: link, then pzi2p86) or zarnotek linkppc in the output directory.\n"
      "Exit status: 0 written, 1 failure (nothing written), 2 a usage error.");

  // A first word that is no option and no command: say so, rather than
  // that a command is missing.
  if (argc >= 2 && argv[1][0] != '-' && std::string(argv[1]) != "info" &&
      std::string(argv[1]) != "unpack") {
    bankkit::print_error(std::string("unknown command '") + argv[1] +
                         "' (the commands are info and unpack; see bankkit --help)");
    return bankkit::kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    bankkit::print_error(trimmed(e.what()) + " (see bankkit --help)");
    return bankkit::kExitUsage;
  }
  if (info_app->parsed()) return bankkit::run_info(info);
  return bankkit::run_unpack(unpack);
}
