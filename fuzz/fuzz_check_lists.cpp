// bankkit check's reading of lists: the kind told from the content, then
// the list read as each of the three linkers reads it. The input is a
// two-byte list length, the list, then the bytes of every file the list
// names (a name that begins with "no" does not exist, one that ends in "/"
// is no file); those bytes are read through a source that fails on any
// request outside them. The findings must come one per line of output, in
// line order, each on a line of the list, at most kMaxFindings of them and
// the count of the rest.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "bankkit/lists/list_check.h"
#include "fuzz/harness.h"

namespace {

void check_findings(const std::vector<bankkit::Finding>& findings, int lines) {
  if (findings.size() > static_cast<size_t>(bankkit::kMaxFindings) + 1) abort();
  int previous = 1;
  for (size_t i = 0; i < findings.size(); ++i) {
    const bankkit::Finding& f = findings[i];
    if (f.line < 0 || f.line > lines) abort();
    if (f.kind.empty() || f.message.empty()) abort();
    if (f.message.find('\n') != std::string::npos) abort();
    // Line order, the list as a whole (line 0) last.
    const int order = f.line == 0 ? lines + 1 : f.line;
    if (order < previous) abort();
    previous = order;
    if (f.kind == "more-findings" && i + 1 != findings.size()) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t list_size = static_cast<size_t>(data[0] | (data[1] << 8));
  if (list_size > size - 2) list_size = size - 2;
  const std::span<const uint8_t> list(data + 2, list_size);
  const uint8_t* named = data + 2 + list_size;
  const size_t named_size = size - 2 - list_size;

  const bankkit::OpenNamed open = [&](const std::string& name) {
    bankkit::NamedFile file;
    if (name.starts_with("no")) return file;
    if (name.ends_with("/")) {
      file.state = bankkit::NamedFile::State::NotRegular;
      return file;
    }
    file.state = bankkit::NamedFile::State::Ok;
    file.source =
        std::make_unique<testing_support::StrictSource>(named, named_size, fuzzing::abort_on_fault);
    return file;
  };

  const int lines = 1 + static_cast<int>(std::count(list.begin(), list.end(), '\n'));
  const bankkit::KindGuess guess = bankkit::guess_list_kind(list);
  if (guess.kinds.empty() && guess.evidence.empty()) abort();
  for (const bankkit::ListKind kind :
       {bankkit::ListKind::Link, bankkit::ListKind::LinkPpc, bankkit::ListKind::Flink}) {
    check_findings(bankkit::check_list(list, kind, open), lines);
  }
  return 0;
}
