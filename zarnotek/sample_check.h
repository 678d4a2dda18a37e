// Sample checking and bank layout.
//
// Sample files are classified by extension (.wav WAVE, .pc8 signed raw PCM,
// .ppi unsigned raw PCM; compared case-insensitively over the table entry's
// length), WAVE formats are checked, every file is measured, default rates
// filled in (the WAVE rate, or 16540 for raw files) and the data area laid
// out in increasing tone index. Each checked file stays open for the writer
// while the run has descriptors to spare.
#pragma once

#include <array>
#include <cstdint>

#include "common/file_source.h"
#include "zarnotek/bank_list.h"
#include "zarnotek/buffer_registry.h"

namespace zarnotek {

enum SampleKind : int32_t { kSampleWave = 1, kSamplePc8 = 2, kSamplePpi = 3 };

// A tone's source as the check found it.
struct ToneSource {
  tools::InputFile file;    // open from the check to the write, unless the budget ran out
  int64_t data_offset = 0;  // where the tone's bytes begin (a WAVE's data body)
  uint64_t device = 0;      // the file the check measured
  uint64_t inode = 0;
};
using BankSources = std::array<ToneSource, formats::kPziTones>;

// How many more input descriptors the run may keep open.
struct DescriptorBudget {
  int64_t left = 0;
};

// 1..3, or -1 when the extension is in no slot of the table.
int32_t classify_sample_file(const char* name);

// 0 when every sample file of the bank passed, -1 at the first that did not.
int32_t check_bank_samples(PziBank& bank, BufferRegistry& registry, BankSources& sources,
                           DescriptorBudget& budget);

}  // namespace zarnotek
