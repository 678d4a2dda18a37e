// The view operation: prints the element table of a PPC bank.
#pragma once

#include "common/messages.h"
#include "formats/byte_source.h"

namespace felskaro {

// Done after the table was printed; failed: -1 when the file cannot be
// loaded, -2 when it is shorter than 1056 bytes. Everything on standard
// output apart from the loader's messages.
tools::Outcome view_ppc_bank(const char* path);

// The table of the bank's bytes; path names it.
tools::Outcome show_ppc_bank(const char* path, const formats::ByteSource& bank);

}  // namespace felskaro
