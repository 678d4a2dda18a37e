// The link operation: PZI banks from a list file.
//
// Three phases over all banks: parse the list, check every bank's samples
// and lay out its data, then write every bank. Nothing is created unless
// every bank passed; each bank replaces its file whole or not at all.
#pragma once

#include <cstdint>

#include "common/messages.h"
#include "common/output_writer.h"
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

// The piece of the output that holds a tone's bytes: its sample's data, a
// signed raw sample (.pc8) made unsigned on the way. Labelled with the tone.
tools::OutputPiece tone_piece(const PziBank& bank, int tone, const ToneSource& source);

// What writing a bank's tones delivered: all of them (tone -1), or the first
// tone that failed with the bytes written of it (fewer than its Length when
// the sample no longer holds them; -1 when it cannot be read back), or a
// failure of the output itself.
struct ToneWrite {
  int tone = -1;
  int32_t written = 0;
  bool output_failed = false;
};

// Writes the bank's tones in order after what the output holds. Each
// sample is read again right before its copy (a recorded load, with the
// loader's messages; a file that is no longer the one the check measured
// fails), and closed after it.
ToneWrite write_tones(tools::OutputWriter& out, const PziBank& bank, BankSources& sources,
                      BufferRegistry& registry);

}  // namespace zarnotek
