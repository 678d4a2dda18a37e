// `bankkit check`: a list file read the way the linker that takes it reads
// it (zarnotek link, zarnotek linkppc or felskaro link), and what that
// linker would do with it that fails, or that links without an error but
// not as the list's writer likely meant.
//
// Every finding carries the 1-based physical line of the list file (lines
// end at LF), whatever a linker's own line counter says. A linker stops at
// the first thing it refuses; the check reads on past that place, the way
// the linker would if it went on, and marks what it finds there, so that
// every mistake of a list shows in one run. The check opens
// the files that the list names through the caller's opener, reads their
// headers and sizes, and never writes anything. Nothing here prints,
// touches a file by itself or keeps global state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/byte_source.h"

namespace bankkit {

enum class ListKind { Link, LinkPpc, Flink };

// The largest list checked (the largest list a linker takes in full, 16
// banks of 128 tones, is a small part of it), and the most findings listed
// for one list; the rest are counted in a last finding.
inline constexpr int64_t kMaxListSize = 4 << 20;
inline constexpr int kMaxFindings = 1000;

// "link", "linkppc", "flink": as --for names them.
std::string_view list_kind_name(ListKind kind);
// "zarnotek link", "zarnotek linkppc", "felskaro link".
std::string_view list_kind_program(ListKind kind);
std::optional<ListKind> parse_list_kind(std::string_view name);

// The kinds a list's content allows. One kind: the list is that linker's.
// More: it could be any of them. None: it mixes lines that only different
// linkers take; `evidence` then says which lines point where.
struct KindGuess {
  std::vector<ListKind> kinds;
  std::string evidence;
};
KindGuess guess_list_kind(std::span<const uint8_t> bytes);

enum class Severity {
  Error,    // the linker refuses the list (or the file it names)
  Warning,  // it links, but not as the list reads
};

struct Finding {
  int line = 0;  // 1-based physical line; 0: the list as a whole
  Severity severity = Severity::Warning;
  std::string kind;  // a short stable name for scripts: "rate-wraps", ...
  std::string message;
  // The likely cause, when one shows: "a space where a TAB belongs?".
  std::string hint;
  // The error where the linker stops: the first it meets, in the order it
  // works (its list first, then the files, then its output), which is not
  // always line order. At most one finding stops.
  bool stops = false;
  // A finding the linker never reaches, as it stopped before.
  bool after_stop = false;
};

const char* severity_name(Severity severity);  // "error", "warning"

// A file that a list names, as the opener finds it.
struct NamedFile {
  enum class State { Missing, NotRegular, Ok };
  State state = State::Missing;
  std::unique_ptr<formats::ByteSource> source;  // set when Ok
};
using OpenNamed = std::function<NamedFile(const std::string& name)>;

// What the hints about a missing file look at besides the opener. Either
// may be left empty; the hints that need it are then not given.
struct ListSurroundings {
  // The names of the entries of a folder as a list names it ("" for the
  // working folder, else ending in "/"); none when it cannot be read.
  std::function<std::vector<std::string>(const std::string& folder)> names_in;
  // The folder of the list, as a prefix of names: "kits/" ("" when the list
  // lies in the working folder, where the linkers look).
  std::string list_folder;
};

// The findings of a list (of at most kMaxListSize bytes) of the given
// kind, in line order (the list as a whole last).
std::vector<Finding> check_list(std::span<const uint8_t> bytes, ListKind kind,
                                const OpenNamed& open, const ListSurroundings& around = {});

}  // namespace bankkit
