// bankkit check: each list read the way its linker reads it, and what that
// linker would refuse or take otherwise than the list reads, on standard
// output. Files the lists name are opened for reading only; nothing is
// run or written.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "bankkit/commands.h"
#include "bankkit/console_text.h"
#include "bankkit/info_report.h"
#include "bankkit/json_text.h"
#include "bankkit/list_check.h"
#include "common/fileload.h"

namespace bankkit {

namespace {

// A file a list names, as the linker would find it from here.
NamedFile open_named(const std::string& name) {
  // Left as constructed when stat or the open fails, so those cases reach check_list with no
  // source and whatever state NamedFile starts in.
  NamedFile named;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return named;
  // A path that exists but is not a regular file, such as a directory, is told apart from a
  // missing one and is never opened.
  if (!S_ISREG(st.st_mode)) {
    named.state = NamedFile::State::NotRegular;
    return named;
  }
  // Held by pointer so the open file can move into the NamedFile; opening is capped at
  // tools::kMaxInputSize.
  auto file = std::make_unique<tools::InputFile>();
  if (file->open(name, tools::kMaxInputSize) != tools::InputFile::Open::Ok) return named;
  named.state = NamedFile::State::Ok;
  named.source = std::move(file);
  return named;
}

// The list's bytes; false with "PATH: reason".
bool read_list(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
  tools::InputFile file;
  if (!open_bank(path, file, error)) return false;
  // The size is checked before resizing, so an oversized list never allocates; kMaxListSize >> 20
  // shows the cap in MiB.
  if (file.size() > kMaxListSize) {
    *error = path + ": " + std::to_string(file.size()) + " bytes, more than a list holds (" +
             std::to_string(kMaxListSize >> 20) + " MiB at most)";
    return false;
  }
  bytes.resize(static_cast<size_t>(file.size()));
  // read_exact gives only true or false, so a short or failed read is reported as EIO.
  if (!file.read_exact(0, bytes.data(), file.size())) {
    *error = path + ": cannot read it: " + std::strerror(EIO);
    return false;
  }
  return true;
}

// Same shape as join_words, but over program names: two kinds with " or " give "A or B", three
// give "A, B or C".
std::string kinds_text(const std::vector<ListKind>& kinds, const char* last) {
  std::string text;
  for (size_t i = 0; i < kinds.size(); ++i) {
    text += (i == 0                  ? ""
             : i + 1 == kinds.size() ? last
                                     : ", ") +
            std::string(list_kind_program(kinds[i]));
  }
  return text;
}

// counted(1, "error") is "1 error"; counted(0, "error") and counted(2, "error") take the plural.
std::string counted(size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string findings_text(const std::string& path, ListKind kind,
                          const std::vector<Finding>& findings) {
  std::string out;
  size_t errors = 0;
  // Each finding becomes "NAME:LINE: severity: message", with ":LINE" dropped when line is 0 or
  // less; a summary line closes the block.
  const std::string shown = shown_name(path);
  for (const Finding& f : findings) {
    if (f.severity == Severity::Error) ++errors;
    out += shown + (f.line > 0 ? ":" + std::to_string(f.line) : std::string()) + ": " +
           severity_name(f.severity) + ": " + f.message + "\n";
  }
  out += shown + ": a list for " + std::string(list_kind_program(kind)) + ": ";
  if (findings.empty()) return out + "no problems\n";
  // Every finding that is not an Error counts as a warning: 3 findings with 1 error give "1 error,
  // 2 warnings".
  return out + counted(errors, "error") + ", " + counted(findings.size() - errors, "warning") +
         "\n";
}

nlohmann::ordered_json findings_json(const std::string& path, ListKind kind,
                                     const std::vector<Finding>& findings) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const Finding& f : findings) {
    nlohmann::ordered_json item;
    if (f.line > 0) item["line"] = f.line;
    item["severity"] = severity_name(f.severity);
    item["kind"] = f.kind;
    // Messages and paths can carry file-name bytes, which need not be UTF-8, and the JSON writer
    // needs valid UTF-8.
    item["message"] = to_valid_utf8(f.message);
    items.push_back(std::move(item));
  }
  return nlohmann::ordered_json{{"file", to_valid_utf8(path)},
                                {"for", list_kind_name(kind)},
                                {"program", list_kind_program(kind)},
                                {"findings", std::move(items)}};
}

// One command-line list held between the two passes: error is set instead of bytes when reading
// failed, and kind stays Link until settled.
struct LoadedList {
  std::string path;
  std::vector<uint8_t> bytes;
  std::string error;
  ListKind kind = ListKind::Link;
};

}  // namespace

int run_check(const CheckCommand& command) {
  const std::optional<ListKind> chosen = parse_list_kind(command.kind);
  // Every list is read and its kind settled before any is checked: a list
  // whose kind cannot be told is a usage error, and nothing is reported.
  std::vector<LoadedList> lists;
  bool unsure = false;
  for (const std::string& path : command.lists) {
    LoadedList list;
    list.path = path;
    // A read failure is not printed here; it is kept and reported in the second pass, in
    // command-line order.
    if (read_list(path, list.bytes, &list.error)) {
      if (chosen) {
        list.kind = *chosen;
      } else {
        const KindGuess guess = guess_list_kind(list.bytes);
        // Only a guess naming exactly one kind is taken; none means the lines contradict each
        // other, two or more mean the list is ambiguous.
        if (guess.kinds.size() == 1) {
          list.kind = guess.kinds[0];
        } else {
          unsure = true;
          if (guess.kinds.empty()) {
            print_error(path + ": its lines are for different linkers: " + guess.evidence +
                        "; say which with --for link, linkppc or flink");
          } else {
            print_error(path + ": it could be a list for " + kinds_text(guess.kinds, " or ") +
                        "; say which with --for");
          }
        }
      }
    }
    lists.push_back(std::move(list));
  }
  // When any list is ambiguous, the read errors already stored are not printed either.
  if (unsure) return kExitUsage;

  int status = kExitOk;
  nlohmann::ordered_json documents = nlohmann::ordered_json::array();
  for (const LoadedList& list : lists) {
    if (!list.error.empty()) {
      print_error(list.error);
      if (command.json) {
        // list.error is "PATH: reason", so skipping the path's length plus 2 for ": " leaves just
        // the reason.
        documents.push_back(info_json_error(list.path, list.error.substr(list.path.size() + 2)));
      }
      status = kExitFailure;
      continue;
    }
    const std::vector<Finding> findings = check_list(list.bytes, list.kind, open_named);
    // Any finding, a warning included, makes the exit status a failure, as does any list that
    // could not be read.
    if (!findings.empty()) status = kExitFailure;
    if (command.json) {
      documents.push_back(findings_json(list.path, list.kind, findings));
    } else {
      write_stdout(findings_text(list.path, list.kind, findings));
    }
  }
  if (command.json) {
    // All lists go out as one JSON document at the end; in JSON mode nothing else is written to
    // standard output per list.
    write_stdout(json_document(nlohmann::ordered_json{{"lists", std::move(documents)}}));
  }
  return status;
}

}  // namespace bankkit
