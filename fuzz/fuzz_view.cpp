// The PPC reader of `felskaro view`.
#include "felskaro/view.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::silence_output();
  (void)felskaro::show_ppc_bank("fuzz.ppc", formats::MemorySource({data, size}));
  return 0;
}
