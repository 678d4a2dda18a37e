// The link operation: PZI banks from a list file.
//
// Three phases over all banks: parse the list, check every bank's samples
// and lay out its data, then write every bank. Nothing is created unless
// every bank passed; each bank replaces its file whole or not at all.
#pragma once

#include <cstdint>

#include "common/messages.h"
#include "zarnotek/bank_list.h"
#include "zarnotek/buffer_registry.h"
#include "zarnotek/sample_check.h"

namespace zarnotek {

// Done, failed (-1 after a list or sample error, an output that is an input
// or named twice) or fatal (status -1: the list cannot be loaded, an output
// cannot be created or written, a sample cannot be read back whole).
tools::Outcome link_pzi_banks(const char* list_path, BufferRegistry& registry);

// Writes one bank's PZI file from its checked sources.
tools::Outcome write_pzi_bank(const PziBank& bank, BankSources& sources, BufferRegistry& registry);

// What a tone's write delivered: the bytes written (fewer than its Length
// when the sample no longer holds them; -1 when it cannot be read back), or
// a failure of the output itself.
struct ToneWrite {
  int32_t written = 0;
  bool output_failed = false;
};

ToneWrite write_wave_tone(int out_fd, const PziBank& bank, int tone, ToneSource& source,
                          BufferRegistry& registry);
ToneWrite write_raw_tone(int out_fd, const PziBank& bank, int tone, ToneSource& source,
                         BufferRegistry& registry);

}  // namespace zarnotek
