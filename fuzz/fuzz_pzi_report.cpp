// The PZI reader and tone-table report of `zarnotek inspect`.
#include "fuzz/harness.h"
#include "zarnotek/inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::silence_output();
  (void)zarnotek::report_pzi_bank("fuzz.pzi", formats::MemorySource({data, size}));
  return 0;
}
