/*
 * Splits and joins paths as plain strings with '/' as the only separator, and never touches the
 * file system. default_unpack_folder builds on last_component, directory_of and path_in. NameSet
 * stores every name it has seen in ASCII lower case. reserve marks a name as taken without handing
 * it out, and claim returns a name that no reserved or claimed name matches apart from case.
 */
#include "bankkit/files/output_paths.h"

#include "bankkit/basics/words.h"

namespace bankkit {

// One character is always kept: "a//" gives "a", and "///" gives "/".
std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// "dir/" gives "dir"; "/" gives "".
std::string last_component(std::string_view path) {
  path = trim_trailing_slashes(path);
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "a/b" gives "a", "/x" gives "/", and "x" gives "".
std::string directory_of(std::string_view path) {
  path = trim_trailing_slashes(path);
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return std::string();
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string path_in(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // No slash is added when the folder already ends in one, so "out/" and "out" give the same path.
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

Result<std::string> default_unpack_folder(std::string_view bank) {
  const std::string name = last_component(bank);
  // "drums.pzi" gives stem "drums"; ".pzi" gives an empty stem and is refused.
  const size_t dot = name.find_last_of('.');
  // What comes before the dot names the folder; a bank like "..pzi" or
  // "...pzi" would otherwise give a folder named after "." or "..".
  const std::string stem = dot == std::string::npos ? std::string() : name.substr(0, dot);
  if (dot == std::string::npos || stem.empty() || stem == "." || stem == "..") {
    // The bank's name leads the message even when it is empty (": cannot
    // name..."), which a failure about no name would leave out.
    return Failure{"", std::string(bank) +
                           ": cannot name the output directory after this file (drums.pzi "
                           "unpacks into drums_pzi); name one with -o DIR"};
  }
  std::string derived = name;
  // Only the last dot changes: "a.b.pzi" becomes "a.b_pzi".
  derived[dot] = '_';
  // A bare name has no folder, so the result is the derived name alone.
  return path_in(directory_of(bank), derived);
}

std::string default_page_path(std::string_view bank) {
  // "bank/" gives "bank.html".
  return std::string(trim_trailing_slashes(bank)) + ".html";
}

std::string audio_folder_for(std::string_view page_name) {
  std::string_view stem = page_name;
  for (const std::string_view end : {std::string_view(".html"), std::string_view(".htm")}) {
    // A page named ".html" keeps its whole name and gives ".html_audio"; "x.HTM" gives "x_audio".
    if (ends_with_ignoring_case(stem, end) && stem.size() > end.size()) {
      stem.remove_suffix(end.size());
      break;
    }
  }
  return std::string(stem) + "_audio";
}

void NameSet::reserve(std::string_view name) { taken_.insert(lower_ascii(name)); }

std::string NameSet::claim(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  // A leading dot is not taken as the extension, so ".hidden" gives ".hidden-2".
  const bool split = dot != std::string_view::npos && dot != 0;
  const std::string_view base = split ? name.substr(0, dot) : name;
  const std::string_view ext = split ? name.substr(dot) : std::string_view();
  std::string candidate(name);
  // The candidate is rebuilt from base each time: with "kick.wav" and "kick-2.wav" taken,
  // "KICK.wav" gives "KICK-3.wav".
  for (int n = 2; taken_.count(lower_ascii(candidate)) != 0; ++n) {
    candidate = std::string(base) + "-" + std::to_string(n) + std::string(ext);
  }
  taken_.insert(lower_ascii(candidate));
  return candidate;
}

}  // namespace bankkit
