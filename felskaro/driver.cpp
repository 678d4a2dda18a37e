#include "felskaro/driver.h"

#include <cstring>
#include <string>

#include "common/messages.h"
#include "common/process_setup.h"
#include "felskaro/ppc_link.h"
#include "felskaro/view.h"

namespace felskaro {

namespace {

constexpr const char* kVersion = "2.13a";

// Prints the usage text on standard error; the run ends with `status`.
int print_usage(int status) {
  std::string text = tools::format("\nFELSKARO PPC-Utility for Drevna Ver.%s\n", kVersion);
  text += " usage : FELSKARO.exe operation filename.ext\n";
  text += "     operation : link\n";
  text += "                 view\n";
  tools::emit(tools::Stream::Err, text);
  return status;
}

}  // namespace

int run_felskaro(int argc, char** argv) {
  tools::guard_standard_descriptors();
  tools::ignore_write_signals();
  if (argc < 3) return print_usage(0);
  tools::say_out("- [FELSKARO] Start FELSKARO. =================================\n");
  tools::Outcome outcome;
  if (std::strcmp(argv[1], "view") == 0) {
    outcome = view_ppc_bank(argv[2]);
  } else if (std::strcmp(argv[1], "link") == 0) {
    outcome = link_ppc_bank(argv[2]);
  } else {
    return print_usage(0);
  }
  if (outcome.fatal) return outcome.exit_status & 0xFF;
  if (tools::standard_output_failed()) {
    // A report that did not arrive is a failed run, as a bank that could
    // not be written is.
    tools::say_err("E [FELSKARO] write error [stdout]\n");
    return 255;
  }
  tools::say_out("- [FELSKARO] finish FELSKARO. ================================\n");
  return outcome.result < 0 ? 1 : 0;
}

}  // namespace felskaro
