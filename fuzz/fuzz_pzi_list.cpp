// The PZI list reader of `zarnotek link`, with the classification of every
// sample file it names.
#include <cstring>

#include "fuzz/harness.h"
#include "zarnotek/bank_list.h"
#include "zarnotek/sample_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::enter_scratch_directory();
  zarnotek::BufferRegistry registry;
  char* text = static_cast<char*>(registry.apmalloc(static_cast<int64_t>(size) + 2));
  if (text == nullptr) return 0;
  if (size > 0) std::memcpy(text + 1, data, size);
  const zarnotek::BankList list = zarnotek::parse_bank_list(text + 1, registry);
  for (int b = 0; b < list.banks; ++b) {
    for (const char* name : list.pzi_banks[static_cast<size_t>(b)]->filename) {
      if (name != nullptr) zarnotek::classify_sample_file(name);
    }
  }
  return 0;
}
