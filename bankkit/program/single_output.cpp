/*
 * Checks and writes a command's single output file, refusing to replace the file being read.
 */
#include "bankkit/program/single_output.h"

#include "bankkit/files/output_paths.h"
#include "bankkit/files/output_set.h"
#include "bankkit/program/commands.h"

namespace bankkit {

Status names_output_file(const std::string& path) {
  const std::string leaf = last_component(path);
  // An empty path, a trailing slash or a last part of "." or ".." names no file; an empty path is
  // shown as ''.
  if (path.empty() || path.back() == '/' || leaf == "." || leaf == "..") {
    return Failure{path.empty() ? std::string("''") : path,
                   "names a directory; name the output file"};
  }
  return {};
}

int write_single_output(const std::string& path, std::vector<uint8_t> bytes,
                        const RunSettings& settings, const tools::InputFile& input,
                        std::string* written) {
  // The bytes become one piece handed to the piece overload.
  std::vector<tools::OutputPiece> pieces;
  pieces.push_back(tools::OutputPiece::of_bytes(std::move(bytes)));
  return write_single_output(path, std::move(pieces), settings, input, written);
}

int write_single_output(const std::string& path, std::vector<tools::OutputPiece> pieces,
                        const RunSettings& settings, const tools::InputFile& input,
                        std::string* written) {
  tools::InputIdentities inputs;
  inputs.add(input);
  // Checked by identity before any OutputSet exists, so the message names the input; protect also
  // hands the same identity to the output set.
  if (inputs.holds(path)) {
    print_error(path + ": is the input being read, which is never replaced");
    return kExitFailure;
  }
  OutputSet outputs(directory_of(path), {settings.file_mode, settings.force, false});
  for (const tools::FileIdentity& id : inputs.all()) outputs.protect(id.device, id.inode);
  outputs.add(last_component(path), std::move(pieces));
  // outputs_allowed is checked before any write; if either fails, kExitFailure is returned and
  // written is left untouched.
  if (!outputs_allowed(outputs) || !write_outputs(outputs)) return kExitFailure;
  *written = outputs.written().front().path;
  return kExitOk;
}

}  // namespace bankkit
