// The list reader of `zarnotek linkppc`, after the text-mode translation.
#include <cstring>

#include "common/fileload.h"
#include "fuzz/harness.h"
#include "zarnotek/linkppc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::silence_output();
  // A writable copy followed by two zero bytes, so the parser still finds an end when the input is
  // empty.
  std::vector<char> text = fuzzing::as_text(data, size);
  const int64_t length = tools::translate_text_mode(text.data(), static_cast<int64_t>(size));
  // Zeroes every byte past the length the translation returns, so the text handed to the parser
  // ends in NUL bytes, as the loaders give.
  std::memset(text.data() + length, 0, text.size() - static_cast<size_t>(length));
  zarnotek::PpcToneTable tones;
  zarnotek::parse_ppc_list(text.data(), tones);
  return 0;
}
