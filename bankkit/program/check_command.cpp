// bankkit check: each list read the way its linker reads it, and what that
// linker would refuse or take otherwise than the list reads, on standard
// output. Files the lists name are opened for reading only; nothing is
// run or written.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "bankkit/banks/info_report.h"
#include "bankkit/basics/console_text.h"
#include "bankkit/basics/utf8.h"
#include "bankkit/basics/words.h"
#include "bankkit/lists/list_check.h"
#include "bankkit/program/commands.h"
#include "common/fileload.h"

namespace bankkit {

namespace {

// A file a list names, as the linker would find it from here.
NamedFile open_named(const std::string& name) {
  NamedFile named;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return named;
  if (!S_ISREG(st.st_mode)) {
    named.state = NamedFile::State::NotRegular;
    return named;
  }
  auto file = std::make_unique<tools::InputFile>();
  if (file->open(name, tools::kMaxInputSize) != tools::InputFile::Open::Ok) return named;
  named.state = NamedFile::State::Ok;
  named.source = std::move(file);
  return named;
}

// Where the hints about a missing file look besides the working folder:
// the folder of the list.
ListSurroundings surroundings_of(const std::string& list_path) {
  ListSurroundings around;
  around.names_in = folder_names;
  const size_t slash = list_path.find_last_of('/');
  if (slash != std::string::npos) around.list_folder = list_path.substr(0, slash + 1);
  return around;
}

// The list's bytes; a failure about the list.
Result<std::vector<uint8_t>> read_list(const std::string& path) {
  tools::InputFile file;
  if (Status opened = open_bank(path, file); !opened) return opened.failure();
  if (file.size() > kMaxListSize) {
    return Failure{path, std::to_string(file.size()) + " bytes, more than a list holds (" +
                             std::to_string(kMaxListSize >> 20) + " MiB at most)"};
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(file.size()));
  if (!file.read_exact(0, bytes.data(), file.size())) {
    return Failure{path, std::string("cannot read it: ") + std::strerror(EIO)};
  }
  return bytes;
}

std::string kinds_text(const std::vector<ListKind>& kinds, const char* last) {
  std::vector<std::string> programs;
  for (ListKind kind : kinds) programs.emplace_back(list_kind_program(kind));
  return join_words(programs, last);
}

std::string counted(size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The mark of a finding that the linker never reaches.
constexpr const char* kAfterStop = "[after the linker stops]";

size_t count_after_stop(const std::vector<Finding>& findings) {
  return static_cast<size_t>(std::count_if(findings.begin(), findings.end(),
                                           [](const Finding& f) { return f.after_stop; }));
}

// One line per finding, its likely cause in brackets and the mark of one
// the linker never reaches at its end. The place where the linker stops
// is told when anything comes after it.
std::string findings_text(const std::string& path, ListKind kind,
                          const std::vector<Finding>& findings) {
  std::string out;
  size_t errors = 0;
  const size_t after = count_after_stop(findings);
  const std::string shown = shown_name(path);
  const std::string program(list_kind_program(kind));
  for (const Finding& f : findings) {
    if (f.severity == Severity::Error) ++errors;
    const std::string where =
        shown + (f.line > 0 ? ":" + std::to_string(f.line) : std::string()) + ": ";
    out += where + severity_name(f.severity) + ": " + f.message +
           (f.hint.empty() ? std::string() : " (" + f.hint + ")") +
           (f.after_stop ? std::string(" ") + kAfterStop : std::string()) + "\n";
    if (f.stops && after > 0) {
      out += where + "note: " + program + " stops here; it never reaches the findings marked " +
             kAfterStop + "\n";
    }
  }
  out += shown + ": a list for " + program + ": ";
  if (findings.empty()) return out + "no problems\n";
  return out + counted(errors, "error") + ", " + counted(findings.size() - errors, "warning") +
         (after > 0 ? ", " + std::to_string(after) + " of them after the linker stops"
                    : std::string()) +
         "\n";
}

nlohmann::ordered_json findings_json(const std::string& path, ListKind kind,
                                     const std::vector<Finding>& findings) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  std::optional<nlohmann::ordered_json> stop;
  for (const Finding& f : findings) {
    nlohmann::ordered_json item;
    if (f.line > 0) item["line"] = f.line;
    item["severity"] = severity_name(f.severity);
    item["kind"] = f.kind;
    item["message"] = to_valid_utf8(f.message);
    if (!f.hint.empty()) item["hint"] = to_valid_utf8(f.hint);
    if (f.after_stop) item["after_stop"] = true;
    if (f.stops) {
      stop = nlohmann::ordered_json::object();
      if (f.line > 0) (*stop)["line"] = f.line;
      (*stop)["kind"] = f.kind;
    }
    items.push_back(std::move(item));
  }
  nlohmann::ordered_json list{{"file", to_valid_utf8(path)},
                              {"for", list_kind_name(kind)},
                              {"program", list_kind_program(kind)}};
  // Where the linker stops, when the findings go on past it.
  if (stop && count_after_stop(findings) > 0) list["stop"] = std::move(*stop);
  list["findings"] = std::move(items);
  return list;
}

// Lists read while their kinds are told, kept for their check up to this
// many bytes in all; the others are read again when their turn comes, so a
// run over any number of lists holds one list's bytes at a time.
constexpr size_t kKeptListBytes = static_cast<size_t>(kMaxListSize);

// The JSON document of a run waits in memory up to this size; it goes out
// in one write unless it is larger, and then in parts of about this size.
constexpr size_t kHeldJsonBytes = 4 << 20;

// The bytes of a list as they were when its kind was told.
struct Fingerprint {
  size_t size = 0;
  size_t hash = 0;
  bool operator==(const Fingerprint&) const = default;
};
Fingerprint fingerprint_of(const std::vector<uint8_t>& bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return Fingerprint{bytes.size(), std::hash<std::string_view>{}(view)};
}

struct LoadedList {
  std::optional<Failure> error;  // set: the list could not be read
  ListKind kind = ListKind::Link;
  bool kept = false;  // bytes holds the list; otherwise it is read again
  std::vector<uint8_t> bytes;
  Fingerprint read_as;
};

// Standard output of a run: each list's findings as they are made, or one
// JSON document, {"lists": [...]} as json_document writes it, put together
// list by list. A list's part is dumped alone and indented to its depth
// (a dump has no line end inside a string: it escapes them).
class CheckOutput {
 public:
  explicit CheckOutput(bool json) : json_(json) {}

  void list(const std::string& path, ListKind kind, const std::vector<Finding>& findings) {
    if (json_) {
      add_json(findings_json(path, kind, findings));
    } else {
      write_stdout(findings_text(path, kind, findings));
    }
  }
  // A list that could not be read: every failure about a list names it.
  void list_error(const Failure& error) {
    if (json_) add_json(info_json_error(error));
  }
  // The end of the document. A failed write of a part is thrown here, once
  // every list is done, as the document's single write failed before.
  void finish() {
    if (!json_) return;
    held_ += lists_ == 0 ? "{\n  \"lists\": []\n}\n" : "\n  ]\n}\n";
    flush();
    if (failure_) throw *failure_;
  }

 private:
  void add_json(const nlohmann::ordered_json& document) {
    held_ += lists_ == 0 ? "{\n  \"lists\": [\n    " : ",\n    ";
    lists_ += 1;
    const std::string text =
        document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    held_.reserve(held_.size() + text.size() +
                  4 * static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
    size_t from = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', from)) {
      held_.append(text, from, lf + 1 - from);
      held_ += "    ";
      from = lf + 1;
    }
    held_.append(text, from);
    if (held_.size() >= kHeldJsonBytes) flush();
  }
  void flush() {
    if (!failure_) {
      try {
        write_stdout(held_);
      } catch (const StdoutError& e) {  // thrown again by finish()
        failure_ = e;
      }
    }
    held_.clear();
  }

  bool json_;
  size_t lists_ = 0;
  std::string held_;
  std::optional<StdoutError> failure_;  // a failed write: nothing more is written
};

// Reads the list at `path` into `list`: its bytes, or the failure that kept
// them. True when they were read.
bool load(const std::string& path, LoadedList& list) {
  Result<std::vector<uint8_t>> bytes = read_list(path);
  if (!bytes) {
    list.error = bytes.failure();
    return false;
  }
  list.bytes = std::move(*bytes);
  return true;
}

// Reads every list to tell its kind from its content: false after naming
// each list whose kind cannot be told. `lists` gets every list's kind or
// error, and the bytes of the first lists up to kKeptListBytes.
bool tell_kinds(const std::vector<std::string>& paths, std::vector<LoadedList>& lists) {
  bool unsure = false;
  size_t kept = 0;
  for (const std::string& path : paths) {
    LoadedList list;
    if (load(path, list)) {
      const KindGuess guess = guess_list_kind(list.bytes);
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
      list.read_as = fingerprint_of(list.bytes);
      list.kept = !unsure && kept + list.bytes.size() <= kKeptListBytes;
      if (list.kept) {
        kept += list.bytes.size();
      } else {
        list.bytes = std::vector<uint8_t>();
      }
    }
    lists.push_back(std::move(list));
  }
  return !unsure;
}

}  // namespace

int run_check(const CheckCommand& command) {
  const std::optional<ListKind> chosen = parse_list_kind(command.kind);
  // Without --for, every list's kind is settled before any is checked: a
  // list whose kind cannot be told is a usage error, and nothing is
  // reported. With it, each list is read when its turn comes.
  std::vector<LoadedList> lists;
  if (!chosen && !tell_kinds(command.lists, lists)) return kExitUsage;

  int status = kExitOk;
  CheckOutput output(command.json);
  for (size_t i = 0; i < command.lists.size(); ++i) {
    const std::string& path = command.lists[i];
    LoadedList list;
    if (chosen) {
      list.kind = *chosen;
      load(path, list);
    } else {
      list = std::move(lists[i]);
      if (!list.error && !list.kept && load(path, list) &&
          fingerprint_of(list.bytes) != list.read_as) {
        list.error = Failure{path, "it changed while the lists were read; check it again"};
      }
    }
    if (list.error) {
      print_error(file_message(*list.error));
      output.list_error(*list.error);
      status = kExitFailure;
      continue;
    }
    const std::vector<Finding> findings =
        check_list(list.bytes, list.kind, open_named, surroundings_of(path));
    list.bytes = std::vector<uint8_t>();
    if (!findings.empty()) status = kExitFailure;
    output.list(path, list.kind, findings);
  }
  output.finish();
  return status;
}

}  // namespace bankkit
