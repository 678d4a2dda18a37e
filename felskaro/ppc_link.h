// The link operation of felskaro: a PPC bank from raw ADPCM files and
// elements of existing banks, written in ascending tone order. The bank
// replaces its file whole or not at all.
#pragma once

#include <cstdint>

#include "common/messages.h"
#include "felskaro/ppc_list.h"

namespace felskaro {

// Done after the bank was written; failed (-1) when the list could not be
// resolved; fatal: status 1 when the list cannot be read, -1 when the
// output cannot be created or written or a source cannot be read back.
tools::Outcome link_ppc_bank(const char* path);

}  // namespace felskaro
