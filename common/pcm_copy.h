// The tones' data of a PPC bank copied from their sources into the bank
// being written: whole ADPCM files (zarnotek linkppc) and ranges of files
// and of other banks (felskaro link).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "common/file_source.h"
#include "common/output_writer.h"

namespace tools {

// One tone's data: `size` bytes from `offset` of an open file.
struct PcmRange {
  const char* name = nullptr;  // named when its data cannot be read
  InputFile* file = nullptr;
  int64_t offset = 0;
  int64_t size = 0;
};

struct PcmCopyRules {
  const char* tag = "";            // the program's loader messages
  bool exact_size = false;         // the file must still end where the range does
  std::function<void()> reloaded;  // called for every file about to be read again
};

enum class PcmCopy : uint8_t { Done, ReadFailed, OutputFailed };

// Appends the ranges, in order, to the output; ranges of one file that
// follow each other go in one copy. Before each copy the file is read again
// in the loaders' way (a file that cannot be, and a copy that comes up
// short, print the loader's messages under `tag`). A copy that cannot be
// made whole ends the writing after "- [ZARNOTEK] READ PCM Failed [%s]\n"
// naming its first range: that line carries zarnotek's tag in both
// programs. OutputFailed, silent, when the output could not be written.
PcmCopy copy_pcm_data(OutputWriter& out, std::span<const PcmRange> ranges,
                      const PcmCopyRules& rules);

}  // namespace tools
