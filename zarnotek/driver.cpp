/*
 * Runs one zarnotek operation. After process setup it picks the entry named by the first argument
 * and hands it the file argument and the run's registry. It then turns the operation's Outcome
 * into the exit status. Fatal outcomes return at once, skipping the registry release and the
 * finish banner; otherwise a failed standard output wins over the operation's result.
 */
#include "zarnotek/driver.h"

#include <cstring>
#include <string>

#include "common/messages.h"
#include "common/process_setup.h"
#include "zarnotek/buffer_registry.h"
#include "zarnotek/inspect.h"
#include "zarnotek/linkppc.h"
#include "zarnotek/pzi2p86.h"
#include "zarnotek/pzi_link.h"

namespace zarnotek {

namespace {

constexpr const char* kVersion = "2.10a";

struct Operation {
  const char* word;
  tools::Outcome (*entry)(const char* path, BufferRegistry& registry);
};

// Matched by exact, case-sensitive comparison with argv[1]; an unknown word prints the usage with
// status 0.
constexpr Operation kOperations[] = {
    {"link", link_pzi_banks},
    {"inspect", inspect_pzi_bank},
    {"pzi2p86", convert_pzi_to_p86},
    {"linkppc", link_ppc_from_list},
};

// Prints the usage text on standard error; the run ends with `status`.
int print_usage(int status) {
  std::string text = tools::format("\nZARNOTEK PZI-Utility for Drevna Ver.%s\n", kVersion);
  text += " usage : zarnotek.exe operation filename.ext\n";
  text += "     operation : link\n";
  text += "                 inspect\n";
  text += "                 pzi2p86\n";
  text += "                 linkppc\n";
  tools::emit(tools::Stream::Err, text);
  return status;
}

}  // namespace

int run_zarnotek(int argc, char** argv) {
  tools::guard_standard_descriptors();
  tools::ignore_write_signals();
  BufferRegistry registry;
  if (argc < 3) return print_usage(0);
  tools::say_err("- [ZARNOTEK] Start ZARNOTEK. =================================\n");
  const Operation* chosen = nullptr;
  for (const Operation& op : kOperations) {
    if (std::strcmp(argv[1], op.word) == 0) {
      chosen = &op;
      break;
    }
  }
  if (chosen == nullptr) return print_usage(0);
  const tools::Outcome outcome = chosen->entry(argv[2], registry);
  // exit_status & 0xFF keeps the low byte, so a status of -1 ends the run with 255.
  if (outcome.fatal) return outcome.exit_status & 0xFF;
  if (tools::standard_output_failed()) {
    // A report that did not arrive is a failed run, as a bank that could
    // not be written is.
    tools::say_err("E [ZARNOTEK] write error [stdout]\n");
    return 255;
  }
  // The release line appears only when something was recorded.
  if (const int32_t areas = registry.release(); areas > 0) {
    tools::say_err("- [APMALLOC] unhandling buffers, %d areas.\n", areas);
  }
  tools::say_err("- [ZARNOTEK] finish ZARNOTEK. ================================\n");
  // Any negative result, such as failed(-1), gives 1.
  return outcome.result < 0 ? 1 : 0;
}

}  // namespace zarnotek
