// Path splitting: a leading drive (a letter and a colon) and the directory
// (up to and including the last slash or backslash) are passed over; what
// is kept is the base name and the extension (from the last "." of the last
// component, the dot included).
#pragma once

#include <string>

namespace zarnotek {

struct PathParts {
  std::string base;
  std::string extension;
};

PathParts split_path(const char* path);

}  // namespace zarnotek
