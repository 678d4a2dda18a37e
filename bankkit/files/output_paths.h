// Where bankkit's outputs go, and the pieces of paths every command needs:
// the one place for the default unpack folder, the default page and its
// audio folder, a path's folder and last component, and the names handed
// out in an output folder.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "bankkit/basics/failure.h"

namespace bankkit {

// The path without trailing slashes ("/" stays "/").
std::string_view trim_trailing_slashes(std::string_view path);

// The last component of a path (trailing slashes ignored).
std::string last_component(std::string_view path);

// The folder part of a path (trailing slashes ignored): "" when it has
// none, "/" for a name right under the root.
std::string directory_of(std::string_view path);

// `name` inside `folder`; an empty folder gives the name alone.
std::string path_in(std::string_view folder, std::string_view name);

// The default output folder of `bankkit unpack`: beside the bank, the
// bank's file name with its last dot made an underscore (drums.pzi ->
// drums_pzi, drums.P86 -> drums_P86), so that two banks of one name never
// share a folder. A failure about the bank when the name has no dot, or
// what comes before its last dot is empty, "." or ".." (".pzi", "..pzi",
// "...pzi").
Result<std::string> default_unpack_folder(std::string_view bank);

// The default page of `bankkit show`: the bank's path with .html.
std::string default_page_path(std::string_view bank);

// The folder beside a page for its audio: the page's file name without
// .html (or .htm, in any case) and with _audio.
std::string audio_folder_for(std::string_view page_name);

// Names handed out in one output folder, compared without regard to case
// so that they stay distinct where the file system ignores it.
class NameSet {
 public:
  void reserve(std::string_view name);
  // `name`, or when it is taken the first free of NAME-2.EXT, NAME-3.EXT...
  // (the number before the last dot; at the end when there is none).
  std::string claim(std::string_view name);

 private:
  std::set<std::string> taken_;
};

}  // namespace bankkit
