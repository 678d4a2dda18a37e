#include "bankkit/banks/toml_shape.h"

#include <algorithm>
#include <vector>

namespace bankkit {

namespace {

// What the text holds next where it is TOML.
enum class Expect : uint8_t {
  Key,    // at the start of a line, after '{' or after ',' in an inline table
  Value,  // after '=', after '[' or after ',' in an array
  After,  // after a key or value: '=', ',', a closing bracket, a comment
};

bool bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Where a number, date or boolean ends.
bool ends_scalar(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case ',':
    case ']':
    case '}':
    case '[':
    case '{':
    case '#':
    case '=':
    case '"':
    case '\'':
      return true;
    default:
      return false;
  }
}

class ShapeScan {
 public:
  ShapeScan(std::string_view text, const TomlShapeLimits& limits, TomlShapeStop* stop)
      : text_(text), limits_(limits), stop_(stop) {}

  bool run() {
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;  // a byte order mark takes no column
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\r') {
        advance();
      } else if (c == '\n') {
        advance();
        if (open_.empty()) expect_ = Expect::Key;
      } else if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') advance();
      } else if (expect_ == Expect::Key && c == '[' && open_.empty()) {
        if (!header()) return false;
      } else if (expect_ == Expect::Key && (bare_key_char(c) || c == '"' || c == '\'')) {
        if (!key(open_.empty() ? header_level_ : open_.back().level)) return false;
      } else if (c == '[' || c == '{') {
        // An array's elements lie one level below it; any other value one
        // below its key (and never above the bracket it stands in).
        int base = key_level_;
        if (!open_.empty()) {
          base =
              open_.back().bracket == '[' ? open_.back().level : std::max(base, open_.back().level);
        }
        if (!item(base + 1)) return false;
        open_.push_back({c, base + 1});
        expect_ = c == '[' ? Expect::Value : Expect::Key;
        advance();
      } else if (c == ']' || c == '}') {
        if (!open_.empty()) open_.pop_back();
        expect_ = Expect::After;
        advance();
      } else if (c == ',') {
        expect_ = open_.empty()                 ? Expect::After
                  : open_.back().bracket == '{' ? Expect::Key
                                                : Expect::Value;
        advance();
      } else if (c == '=') {
        expect_ = Expect::Value;
        advance();
      } else if (expect_ == Expect::Value) {
        if (!item(0)) return false;
        if (c == '"' || c == '\'') {
          skip_string();
        } else {
          while (at_ < text_.size() && !ends_scalar(text_[at_])) advance();
        }
        expect_ = Expect::After;
      } else if (c == '"' || c == '\'') {
        skip_string();  // out of place, but no bracket inside it counts
      } else {
        advance();
      }
    }
    return true;
  }

 private:
  struct Open {
    char bracket;
    int level;
  };

  void advance() {
    const char c = text_[at_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) {
      ++column_;  // a character's first byte; the ones that continue it take no column
    }
  }

  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) advance();
  }

  char next(size_t k) const { return at_ + k < text_.size() ? text_[at_ + k] : '\0'; }

  // Counts an item here at `level` (0 for one that opens none).
  bool item(int level) {
    if (level > limits_.max_depth) return stop(TomlShapeFault::TooDeep);
    if (++items_ > limits_.max_items) return stop(TomlShapeFault::TooMany);
    return true;
  }

  bool stop(TomlShapeFault fault) {
    *stop_ = TomlShapeStop{fault, line_, column_};
    return false;
  }

  // A key of one or more parts joined by dots, its first part one level
  // below `base`.
  bool key(int base) {
    int level = base;
    while (true) {
      if (!item(++level)) return false;
      if (text_[at_] == '"' || text_[at_] == '\'') {
        skip_string();
      } else {
        while (at_ < text_.size() && bare_key_char(text_[at_])) advance();
      }
      skip_blanks();
      if (next(0) != '.') break;
      advance();
      skip_blanks();
      const char c = next(0);
      if (!bare_key_char(c) && c != '"' && c != '\'') break;
    }
    key_level_ = level;
    expect_ = Expect::After;
    return true;
  }

  // [a.b] or [[a.b]]: the keys beneath it start below its last part.
  bool header() {
    advance();
    if (next(0) == '[') advance();
    skip_blanks();
    const char c = next(0);
    if (bare_key_char(c) || c == '"' || c == '\'') {
      if (!key(0)) return false;
      header_level_ = key_level_;
    }
    skip_blanks();
    for (int k = 0; k < 2 && next(0) == ']'; ++k) advance();
    expect_ = Expect::After;
    return true;
  }

  // A string from its opening quote: "...", '...', """...""" or '''...'''.
  // A one-line string that meets the end of its line ends there (the
  // parser refuses it).
  void skip_string() {
    const char quote = text_[at_];
    const bool basic = quote == '"';
    if (next(1) == quote && next(2) == quote) {
      for (int k = 0; k < 3; ++k) advance();
      while (at_ < text_.size()) {
        const char c = text_[at_];
        if (basic && c == '\\') {
          advance();
          if (at_ < text_.size() && text_[at_] != '\n') advance();
        } else if (c == quote) {
          // Up to two quotes may stand just before the closing three.
          size_t run = 0;
          while (next(run) == quote) ++run;
          if (run < 3) {
            for (size_t k = 0; k < run; ++k) advance();
          } else {
            for (size_t k = 0; k < run && k < 5; ++k) advance();
            return;
          }
        } else {
          advance();
        }
      }
      return;
    }
    advance();
    while (at_ < text_.size() && text_[at_] != '\n') {
      const char c = text_[at_];
      advance();
      if (c == quote) return;
      if (basic && c == '\\' && at_ < text_.size() && text_[at_] != '\n') advance();
    }
  }

  std::string_view text_;
  const TomlShapeLimits& limits_;
  TomlShapeStop* stop_;
  size_t at_ = 0;
  int64_t line_ = 1;
  int64_t column_ = 1;
  int64_t items_ = 0;
  Expect expect_ = Expect::Key;
  int header_level_ = 0;    // parts of the last table header
  int key_level_ = 0;       // level of the last key's last part
  std::vector<Open> open_;  // arrays and inline tables open here: levels rise, to max_depth
};

}  // namespace

bool scan_toml_shape(std::string_view text, const TomlShapeLimits& limits, TomlShapeStop* stop) {
  return ShapeScan(text, limits, stop).run();
}

}  // namespace bankkit
