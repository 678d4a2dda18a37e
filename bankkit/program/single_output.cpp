#include "bankkit/program/single_output.h"

#include <sys/stat.h>

#include "bankkit/files/output_paths.h"
#include "bankkit/files/output_set.h"
#include "bankkit/program/commands.h"

namespace bankkit {

std::string output_file_problem(const std::string& path) {
  const std::string leaf = last_component(path);
  if (path.empty() || path.back() == '/' || leaf == "." || leaf == "..") {
    return (path.empty() ? std::string("''") : path) + ": names a directory; name the output file";
  }
  return std::string();
}

int write_single_output(const std::string& path, std::vector<uint8_t> bytes,
                        const RunSettings& settings, const tools::InputFile& input,
                        std::string* written) {
  std::vector<tools::OutputPiece> pieces;
  pieces.push_back(tools::OutputPiece::of_bytes(std::move(bytes)));
  return write_single_output(path, std::move(pieces), settings, input, written);
}

int write_single_output(const std::string& path, std::vector<tools::OutputPiece> pieces,
                        const RunSettings& settings, const tools::InputFile& input,
                        std::string* written) {
  struct stat target;
  if (::stat(path.c_str(), &target) == 0 &&
      static_cast<uint64_t>(target.st_dev) == input.device() &&
      static_cast<uint64_t>(target.st_ino) == input.inode()) {
    print_error(path + ": is the input being read, which is never replaced");
    return kExitFailure;
  }
  OutputSet outputs(directory_of(path), {settings.file_mode, settings.force, false});
  outputs.protect(input.device(), input.inode());
  outputs.add(last_component(path), std::move(pieces));
  if (!outputs_allowed(outputs) || !write_outputs(outputs)) return kExitFailure;
  *written = outputs.written().front().path;
  return kExitOk;
}

}  // namespace bankkit
