// The manifest reader of `bankkit build` and the numbering of a folder's
// files. The input up to its first NUL byte is a manifest; after the NUL,
// one byte picks the bank format and the rest names a folder's files, one
// name a line. Checked besides the sanitizers:
// - a text the shape scan lets through parses (when it parses) to a tree
//   no deeper and no larger than the scan's limits;
// - a manifest the reader takes is written back and reads back the same;
// - a folder's files get numbers of the format, ascending, one each.
#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/manifest.h"
#include "bankkit/banks/toml_shape.h"

namespace {

const char* const kOverrides[] = {"", "out.pzi", "kit/x.ppc", "y.P86", "z.pvi", "w.PPS"};

// The levels and items of a parsed tree, counted as the shape scan counts
// them: a key is a level below its table, an array or inline table a level
// below its key; an array of [[tables]] adds none.
struct TreeShape {
  int depth = 0;
  int64_t items = 0;

  void note(int level) {
    if (level > depth) depth = level;
    ++items;
  }

  void table(const toml::table& t, int level) {
    for (auto&& [key, node] : t) {
      note(level + 1);
      value(node, level + 1);
    }
  }

  void value(const toml::node& node, int level) {
    if (const toml::table* t = node.as_table()) {
      if (t->is_inline()) {
        note(level + 1);
        table(*t, level + 1);
      } else {
        table(*t, level);
      }
    } else if (const toml::array* a = node.as_array()) {
      const bool of_tables =
          a->is_array_of_tables() && !a->empty() && !a->front().as_table()->is_inline();
      if (of_tables) {
        for (const toml::node& e : *a) table(*e.as_table(), level);
      } else {
        note(level + 1);
        for (const toml::node& e : *a) value(e, level + 1);
      }
    } else {
      ++items;
    }
  }
};

void check_tree(std::string_view text) {
  bankkit::TomlShapeStop stop;
  if (!bankkit::scan_toml_shape(text, {bankkit::kMaxManifestDepth, bankkit::kMaxManifestItems},
                                &stop)) {
    return;
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error&) {
    return;
  }
  TreeShape shape;
  shape.table(root, 0);
  if (shape.depth > bankkit::kMaxManifestDepth || shape.items > bankkit::kMaxManifestItems) {
    abort();
  }
}

std::string normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

// What a manifest says, whichever way its paths are written.
bankkit::Manifest meaning(bankkit::Manifest m) {
  m.output = normal(m.output);
  m.output_text.clear();
  m.output_line = 0;
  m.key_lines.clear();
  for (bankkit::ManifestTone& t : m.tones) {
    t.path = normal(t.path);
    t.path_text.clear();
    t.line = 0;
    t.key_lines.clear();
  }
  return m;
}

void check_manifest(std::string_view text, const char* output_override) {
  const bankkit::Result<bankkit::Manifest> read =
      bankkit::parse_manifest(text, "kit/m.toml", output_override);
  if (!read) {
    if (read.failure().message().empty()) abort();
    return;
  }
  const bankkit::Manifest& m = *read;
  const bankkit::Result<std::string> written = bankkit::manifest_text(m, "kit/m.toml");
  if (!written) abort();
  const bankkit::Result<bankkit::Manifest> again =
      bankkit::parse_manifest(*written, "kit/m.toml", "");
  if (!again) abort();
  if (meaning(*again) != meaning(m)) abort();
  for (const bankkit::ManifestTone& t : m.tones) {
    if (bankkit::tone_message(m, t, "x").empty()) abort();
  }
}

void check_folder(std::string_view rest) {
  if (rest.empty()) return;
  const auto formats = bankkit::bank_formats();
  const bankkit::BankFormat& format =
      *formats[static_cast<unsigned char>(rest[0]) % formats.size()];
  std::vector<std::string> names;
  size_t named = 0;
  for (size_t at = 1; at <= rest.size();) {
    const size_t end = std::min(rest.find('\n', at), rest.size());
    names.emplace_back(rest.substr(at, end - at));
    if (!names.back().empty() && names.back()[0] != '.') ++named;
    at = end + 1;
  }
  const bankkit::Result<std::vector<bankkit::FolderFile>> numbered =
      bankkit::number_folder_files(names, format);
  if (!numbered) {
    if (numbered.failure().message().empty()) abort();
    return;
  }
  const std::vector<bankkit::FolderFile>& files = *numbered;
  if (files.size() != named) abort();
  const std::multiset<std::string> given(names.begin(), names.end());
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].number < 0 || files[i].number >= format.entries()) abort();
    if (i > 0 && files[i].number <= files[i - 1].number) abort();
    if (given.count(files[i].name) == 0) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  check_tree(text);
  check_manifest(text, kOverrides[size % (sizeof kOverrides / sizeof kOverrides[0])]);
  if (nul != std::string_view::npos) check_folder(input.substr(nul + 1));
  return 0;
}
