// The pzi2p86 operation: a PZI bank converted into a P86 bank (format in
// formats/p86.h). PZI tone k becomes slot k; the output is named after the
// input with the last three characters of its file name replaced by "P86",
// in the input's directory.
#pragma once

#include <string>

#include "common/messages.h"
#include "formats/byte_source.h"
#include "zarnotek/buffer_registry.h"

namespace zarnotek {

// Done after the P86 file was written; failed (-1) after a bank error; fatal
// (status -1) when the output cannot be created or written.
tools::Outcome convert_pzi_to_p86(const char* path, BufferRegistry& registry);

// The conversion of the bank's bytes; path names it and the output.
tools::Outcome convert_pzi_bank(const char* path, const formats::ByteSource& bank);

// The input path with the last three characters after its last '/'
// replaced by "P86"; empty when that part has fewer than three characters.
std::string p86_output_name(const std::string& path);

}  // namespace zarnotek
