// The list reader of `felskaro link` with element lookup: the input is a
// two-byte list length, the list text, then the bytes of a source written
// both as the bank S.PPC and the raw file r.adp in the scratch directory.
#include <cstring>

#include "common/fileload.h"
#include "felskaro/ppc_list.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::enter_scratch_directory();
  fuzzing::silence_output();
  if (size < 2) return 0;
  size_t list_size = static_cast<size_t>(data[0] | (data[1] << 8));
  if (list_size > size - 2) list_size = size - 2;
  const uint8_t* source = data + 2 + list_size;
  const size_t source_size = size - 2 - list_size;
  fuzzing::write_file("S.PPC", source, source_size);
  fuzzing::write_file("r.adp", source, source_size);
  std::vector<char> text = fuzzing::as_text(data + 2, list_size);
  const int64_t length = tools::translate_text_mode(text.data(), static_cast<int64_t>(list_size));
  std::memset(text.data() + length, 0, text.size() - static_cast<size_t>(length));
  felskaro::PpcSourceTable sources;
  formats::PpcLayout layout;
  felskaro::resolve_ppc_list(text.data(), &layout, sources);
  return 0;
}
