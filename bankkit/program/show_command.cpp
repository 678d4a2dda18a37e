// bankkit show: a bank as one HTML page, written whole or not at all, with
// the WAVE files of its players in a folder beside it when they are too
// many to embed. A page replaced with --force takes with it the files of
// its audio folder that it linked to and the new page does not write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/bank_report.h"
#include "bankkit/files/output_paths.h"
#include "bankkit/files/output_set.h"
#include "bankkit/page/show_page.h"
#include "bankkit/program/commands.h"
#include "common/output_writer.h"

namespace bankkit {

namespace {

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Folders and pages are opened through no link as their last part, as the
// outputs are written.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The file name a link's last part names ("tone%20x.wav": "tone x.wav"), or
// "" when it names none of the folder's own files (a further folder, "..",
// a bad escape).
std::string linked_name(std::string_view segment) {
  std::string name;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      name.push_back(segment[i]);
      continue;
    }
    if (i + 2 >= segment.size()) return "";
    const int high = hex_digit(segment[i + 1]);
    const int low = hex_digit(segment[i + 2]);
    if (high < 0 || low < 0) return "";
    name.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return "";
  }
  return name;
}

// The names of the files in `folder` that the page `leaf` of the directory
// links its players to, read from the page as it is (none when it is
// missing or no regular file). The page is read a block at a time.
std::set<std::string> page_links(int directory, const std::string& leaf,
                                 const std::string& folder) {
  std::set<std::string> names;
  const Descriptor page(
      ::openat(directory, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat facts {};
  if (page.get() < 0 || ::fstat(page.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return names;
  const std::string start = "src=\"" + url_escape(folder) + "/";
  constexpr size_t kBlock = 1 << 16;
  constexpr size_t kLongestLink = 4096;
  std::string text;
  std::vector<char> block(kBlock);
  for (;;) {
    const ssize_t got = ::read(page.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block.data(), static_cast<size_t>(got));
    size_t done = 0;
    bool cut = false;
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, done)) {
      const size_t from = at + start.size();
      const size_t end = text.find('"', from);
      if (end == std::string::npos) {
        // The link goes on in the next block, unless it is too long for one.
        cut = text.size() - from <= kLongestLink;
        done = cut ? at : text.size();
        break;
      }
      const std::string name = linked_name(std::string_view(text).substr(from, end - from));
      if (!name.empty()) names.insert(name);
      done = end + 1;
    }
    // Keep a link cut by the block's end, or what may be the start of one.
    if (!cut && text.size() - done >= start.size()) done = text.size() - (start.size() - 1);
    text.erase(0, done);
  }
  return names;
}

// Removes from `folder` the files named (regular files only, never one of
// the run's inputs), then the folder when that leaves it empty. Returns a
// line that says what went, and the failures, one message each.
std::string remove_old_audio(int directory, const std::string& directory_path,
                             const std::string& folder, const std::set<std::string>& names,
                             const tools::InputIdentities& inputs,
                             std::vector<std::string>& failures) {
  const std::string folder_path = path_in(directory_path, folder);
  const Descriptor at(::openat(directory, folder.c_str(), kFolderFlags));
  if (at.get() < 0) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
      failures.push_back(folder_path + ": cannot open it: " + std::strerror(errno));
    }
    return "";
  }
  int64_t removed = 0;
  for (const std::string& name : names) {
    struct stat facts {};
    if (::fstatat(at.get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(facts.st_mode)) continue;
    const tools::FileIdentity id{static_cast<uint64_t>(facts.st_dev),
                                 static_cast<uint64_t>(facts.st_ino)};
    if (std::ranges::find(inputs.all(), id) != inputs.all().end()) continue;
    if (::unlinkat(at.get(), name.c_str(), 0) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      failures.push_back(path_in(folder_path, name) +
                         ": cannot remove it: " + std::strerror(errno));
    }
  }
  bool folder_gone = false;
  if (::unlinkat(directory, folder.c_str(), AT_REMOVEDIR) == 0) {
    folder_gone = true;
  } else if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT && errno != ENOTDIR) {
    failures.push_back(folder_path + ": cannot remove it: " + std::strerror(errno));
  }
  if (removed == 0 && !folder_gone) return "";
  std::string line = fmt::format("removed {} file{} the replaced page linked to from {}", removed,
                                 removed == 1 ? "" : "s", folder_path);
  if (folder_gone) line += ", and the folder, then empty";
  return line + "\n";
}

// Where the page goes: its path, its name in its folder, the folder.
struct PagePlace {
  std::string path;
  std::string leaf;
  std::string directory;
};

// The last line of a run: the page, its entries and players, its problems.
std::string summary_line(const PagePlace& place, const BankReport& report, const ShowPage& page) {
  const size_t tones = report.tones.size();
  const size_t problems = report.problems.size();
  std::string line = fmt::format("{}: {} {}{} ({} with a player), ", place.path, tones,
                                 report.entry_label(), tones == 1 ? "" : "s", page.players);
  line += problems == 0 ? std::string("no problems")
                        : fmt::format("{} problem{} marked", problems, problems == 1 ? "" : "s");
  return line + "; open it in a browser\n";
}

// Writes the page and its audio files whole, never over one of the inputs;
// with --force, then removes the files that the page it replaced linked to
// and the new one does not write. Says what it wrote and removed, then
// `summary`.
int write_page(const PagePlace& place, const ShowPage& page, const std::string& audio_folder,
               const tools::InputIdentities& inputs, const RunSettings& settings,
               const std::string& summary) {
  OutputSet outputs(place.directory, {settings.file_mode, settings.force, false});
  for (const tools::FileIdentity& id : inputs.all()) outputs.protect(id.device, id.inode);
  outputs.add_bytes(place.leaf, std::vector<uint8_t>(page.html.begin(), page.html.end()));
  for (const AudioFile& a : page.audio) outputs.add(audio_folder + "/" + a.name, a.pieces);

  if (!outputs_allowed(outputs)) return kExitFailure;

  // The files the page being replaced linked to, that the new one does not
  // write again: read before the page goes, removed once the new one is in
  // place.
  std::set<std::string> stale;
  const Descriptor folder(
      settings.force ? ::open(place.directory.empty() ? "." : place.directory.c_str(), kFolderFlags)
                     : -1);
  if (folder.get() >= 0) {
    stale = page_links(folder.get(), place.leaf, audio_folder);
    for (const AudioFile& a : page.audio) stale.erase(a.name);
  }

  if (!write_outputs(outputs)) return kExitFailure;

  std::string out = written_lines(outputs);
  std::vector<std::string> failures;
  if (!stale.empty()) {
    out += remove_old_audio(folder.get(), place.directory, audio_folder, stale, inputs, failures);
  }
  write_stdout(out + summary);
  for (const std::string& f : failures) print_warning(f + "; the new page is written");
  return kExitOk;
}

}  // namespace

int run_show(const ShowCommand& command, const RunSettings& settings) {
  const std::string& bank = command.bank;
  PagePlace place;
  place.path = command.output.empty() ? default_page_path(bank) : command.output;
  place.leaf = last_component(place.path);
  if (place.path.back() == '/' || place.leaf == "." || place.leaf == "..") {
    print_error(place.path + ": names a directory; name the page's file with -o PAGE.html");
    return kExitUsage;
  }
  place.directory = directory_of(place.path);

  tools::InputFile file;
  const Result<BankReport> table = read_bank_table(bank, file, command.read);
  if (!table) {
    print_error(file_message(table.failure()));
    return kExitFailure;
  }
  const BankReport& report = *table;
  if (report.format->stores_rates() && command.rate != 0) {
    print_warning(bank + ": --rate is not used: the tones of a " +
                  std::string(report.format_name()) + " bank play at their own rates");
  }

  ShowOptions options;
  options.rate = command.rate;
  options.audio_folder = audio_folder_for(place.leaf);
  options.spool_directory = place.directory;
  options.bank_path = bank;
  options.page_path = place.path;
  const Result<ShowPage> page = build_show_page(report, file, last_component(bank), options);
  if (!page) {
    print_error(page.failure().message());
    return kExitFailure;
  }
  tools::InputIdentities inputs;
  inputs.add(file);
  return write_page(place, *page, options.audio_folder, inputs, settings,
                    summary_line(place, report, *page));
}

}  // namespace bankkit
