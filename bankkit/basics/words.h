// Words in messages: lists of names joined as a sentence joins them, and
// names compared the way file extensions and format names are (ASCII case
// folded).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bankkit {

// "A", "A or B", "A, B or C": the items separated by ", ", the last one by
// `last` (" or ", " and ").
std::string join_words(const std::vector<std::string>& items, std::string_view last);

// `text` with A-Z made a-z; every other byte as it is.
std::string lower_ascii(std::string_view text);

// True when `a` and `b` are equal with A-Z and a-z taken as the same.
bool same_ignoring_case(std::string_view a, std::string_view b);

// True when `text` ends in `suffix`, A-Z and a-z taken as the same.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix);

}  // namespace bankkit
