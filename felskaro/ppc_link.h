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

// Copies `size` bytes from `offset` of the source's file to the output (the
// bytes of one tone, or of several that follow each other in one source);
// false after the message, naming `name`. Sets *output_failed when the
// output could not be written.
bool write_tone_data(int fd, const char* name, tools::InputFile& file, int64_t offset, int64_t size,
                     bool* output_failed);

}  // namespace felskaro
