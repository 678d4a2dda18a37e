/*
 * Writes one buffer to a named output file through an OutputSet, after checking that the path
 * names a file rather than a directory and is not the input itself. The set is rooted at the
 * path's directory and protects the input's device and inode, and force is checked before anything
 * is written.
 */
#include "bankkit/single_output.h"

#include <sys/stat.h>

#include "bankkit/commands.h"
#include "bankkit/output_set.h"

namespace bankkit {

namespace {

// Empty for a bare name and "/" for a file at the root: "a/b" gives "a", "/b" gives "/".
std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string output_file_problem(const std::string& path) {
  const std::string leaf = last_component(path);
  // A trailing slash, "." or ".." leaves no file name to write to.
  if (path.empty() || path.back() == '/' || leaf == "." || leaf == "..") {
    return (path.empty() ? std::string("''") : path) + ": names a directory; name the output file";
  }
  return std::string();
}

int write_single_output(const std::string& path, std::vector<uint8_t> bytes, bool force,
                        const tools::InputFile& input, std::string* written) {
  struct stat target;
  // The same device and inode mean the same file, even under another name.
  if (::stat(path.c_str(), &target) == 0 &&
      static_cast<uint64_t>(target.st_dev) == input.device() &&
      static_cast<uint64_t>(target.st_ino) == input.inode()) {
    print_error(path + ": is the input being read, which is never replaced");
    return kExitFailure;
  }
  OutputSet outputs(directory_of(path));
  outputs.protect(input.device(), input.inode());
  outputs.add(last_component(path), {{std::move(bytes), nullptr, 0, 0}});
  if (!outputs_allowed(outputs, force) || !write_outputs(outputs)) return kExitFailure;
  *written = outputs.written().front().path;
  return kExitOk;
}

}  // namespace bankkit
