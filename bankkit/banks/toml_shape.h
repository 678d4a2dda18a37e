// The shape of a TOML text, looked at before it is parsed: how deep its
// keys, tables and values nest and how many of them there are, found in one
// pass that builds nothing. The parser recurses as deep as a text nests
// (a dotted key of 50,000 parts takes the stack) and spends a node on every
// key and value (a megabyte of `[{},{},...]` takes tens of MiB), so a text
// that goes past a limit is refused before the parser sees it.
//
// The scan knows TOML's strings (basic, literal and their multi-line forms,
// with escapes), comments, dotted and quoted keys, table headers, arrays and
// inline tables; everything else is passed over. Where the text is not TOML,
// the scan still never counts less than the parser would build: a stray
// bracket counts as a level, a stray word as a value.
#pragma once

#include <cstdint>
#include <string_view>

namespace bankkit {

struct TomlShapeLimits {
  // Levels: each part of a table header ([a.b] is 2), and beneath it each
  // part of a dotted key (a.b = 1 is 2 more), each array and each inline
  // table a value lies in, and each key part inside an inline table.
  int max_depth = 0;
  // Items: each part of a key or table header, and each value (a string,
  // number, date or boolean, an array, an inline table).
  int64_t max_items = 0;
};

enum class TomlShapeFault : uint8_t {
  TooDeep,  // nested past max_depth
  TooMany,  // more than max_items
};

// Where a scan stopped: the line and column (from 1; the column in
// characters, as the parser counts them) of the key part, bracket or value
// that went past a limit.
struct TomlShapeStop {
  TomlShapeFault fault = TomlShapeFault::TooDeep;
  int64_t line = 0;
  int64_t column = 0;
};

// True when `text` stays within `limits`; false with where it first goes
// past one.
bool scan_toml_shape(std::string_view text, const TomlShapeLimits& limits, TomlShapeStop* stop);

}  // namespace bankkit
