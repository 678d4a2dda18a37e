// The PZI reader and P86 writer of `zarnotek pzi2p86` (the output lands in
// the scratch directory).
#include "fuzz/harness.h"
#include "zarnotek/pzi2p86.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::enter_scratch_directory();
  fuzzing::silence_output();
  (void)zarnotek::convert_pzi_bank("fuzz.pzi", formats::MemorySource({data, size}));
  return 0;
}
