// The linkppc operation: a PPC bank (format in formats/ppc.h) from raw
// ADPCM files.
//
// List dialect (read in text mode):
//   *<TAB>out.ppc       the output bank, exactly once, before any tone line
//   ;...                a comment line
//   tone<TAB>file       tone 0..255 takes the whole file (size a multiple of 32)
#pragma once

#include <array>
#include <cstdint>

#include "common/file_source.h"
#include "common/messages.h"
#include "formats/ppc.h"
#include "zarnotek/buffer_registry.h"

namespace zarnotek {

struct PpcToneSlot {
  const char* name = nullptr;  // file named for this tone, or null
  int32_t size = 0;            // probed size in bytes
  tools::InputFile file;       // open from the probe to the end of the run
};

using PpcToneTable = std::array<PpcToneSlot, formats::kPpcElements>;

// Done after the bank was written; failed (-1) after a list or size error;
// fatal (status -1) when the output cannot be created or written, or a file
// cannot be read back whole.
tools::Outcome link_ppc_from_list(const char* path, BufferRegistry& registry);

// Reads the records of a list text (zero-terminated, followed by a second
// zero byte, writable; names are cut out in place), fills the names of the
// tone table and returns the output name, or null (after the message,
// except for a list without a PPC name line).
const char* parse_ppc_list(char* text, PpcToneTable& tones);

}  // namespace zarnotek
