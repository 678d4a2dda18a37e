// One output file of a command, checked and written whole like every
// output of bankkit (see output_set.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bankkit/basics/failure.h"
#include "bankkit/program/run_settings.h"
#include "common/file_source.h"
#include "common/output_writer.h"

namespace bankkit {

// Whether `path` can name an output file: a failure about it (an empty
// path named '') when it ends in a slash or its last component is "." or
// "..".
Status names_output_file(const std::string& path);

// Writes `bytes` to `path` in a folder that exists: refused when it exists
// (unless settings.force), is no regular file, or is `input` itself (the
// same file: links followed). A new file
// gets settings.file_mode. Prints every refusal or the failure and returns
// kExitFailure then (nothing written); kExitOk with the path written in
// `written`.
int write_single_output(const std::string& path, std::vector<uint8_t> bytes,
                        const RunSettings& settings, const tools::InputFile& input,
                        std::string* written);
// The same, for a file made of pieces (bytes, ranges of sources).
int write_single_output(const std::string& path, std::vector<tools::OutputPiece> pieces,
                        const RunSettings& settings, const tools::InputFile& input,
                        std::string* written);

}  // namespace bankkit
