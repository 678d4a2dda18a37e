// bankkit show: a bank as one HTML page, written whole or not at all, with
// the WAVE files of its players in a folder beside it when they are too
// many to embed. A page replaced with --force takes with it the files of
// its audio folder that it linked to and the new page does not write.
//
// A manifest or a folder of audio files is shown as the bank build would
// make of it: every tone made as build makes it, the source and the tone
// side by side, and no bank written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/bank_report.h"
#include "bankkit/basics/words.h"
#include "bankkit/files/output_paths.h"
#include "bankkit/files/output_set.h"
#include "bankkit/page/preview_page.h"
#include "bankkit/page/show_page.h"
#include "bankkit/program/bank_builder.h"
#include "bankkit/program/build_inputs.h"
#include "bankkit/program/commands.h"
#include "bankkit/sound/audio_input.h"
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

// --- A bank not yet built ---------------------------------------------

// Whether the file at `path`, which is no bank, reads as a manifest.
bool names_manifest(const std::string& path) {
  tools::InputFile file;
  if (!open_bank(path, file) || file.size() > kMaxManifestSize) return false;
  std::string text(static_cast<size_t>(file.size()), '\0');
  if (!file.read_exact(0, reinterpret_cast<uint8_t*>(text.data()), file.size())) return false;
  return parse_manifest(text, path, "").ok();
}

// Mixed samples read from an audio file at a time.
constexpr size_t kMixFrames = 16384;

// The source as a tone is made from it, mixed to mono and `gain_db`
// applied, at its own rate, as 16-bit little-endian samples added to the
// spool; the frames added.
Result<int64_t> spool_mix(const ToneSource& source, std::optional<double> gain_db, Spool& spool) {
  const double scale = std::pow(10.0, gain_db.value_or(0.0) / 20.0) * 32768.0;
  std::vector<uint8_t> bytes;
  int64_t frames = 0;
  Status kept;
  const auto add = [&](std::span<const float> mono) {
    bytes.clear();
    for (const float v : mono) {
      const double x = std::isnan(v) ? 0.0 : std::round(v * scale);
      const auto s = static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
      bytes.push_back(static_cast<uint8_t>(s & 0xFF));
      bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    frames += static_cast<int64_t>(mono.size());
    if (kept) kept = spool.append(bytes);
  };
  std::vector<float> mono;
  if (source.audio_file) {
    SoundReader sound;
    if (Status opened = sound.open(*source.bytes); !opened) return opened.failure();
    std::vector<float> interleaved(kMixFrames * static_cast<size_t>(sound.channels()));
    for (;;) {
      const Result<int64_t> got = sound.read(interleaved);
      if (!got) return got.failure();
      if (*got == 0) break;
      mono.clear();
      mix_to_mono(
          std::span<const float>(interleaved.data(), static_cast<size_t>(*got * sound.channels())),
          sound.channels(), mono);
      add(mono);
    }
  } else {
    const float unit = 1.0f / static_cast<float>(source.encoding->full_scale);
    const Status read = decode_tone(
        *source.bytes, source.offset, source.length, *source.encoding,
        [&](std::span<const int32_t> samples) {
          mono.resize(samples.size());
          for (size_t i = 0; i < samples.size(); ++i) {
            mono[i] = static_cast<float>(samples[i]) * unit;
          }
          add(mono);
        },
        source.context);
    if (!read) return Failure{"", std::string("cannot read it: ") + std::strerror(EIO), EIO};
  }
  if (!kept) return kept.failure();
  return frames;
}

// A tone of the preview as the page takes it, its source mixed into `mix`.
Result<PreviewPageTone> page_tone(const Manifest& manifest, const PreviewTone& made, Spool& mix) {
  const BankFormat& format = *manifest.format;
  PreviewPageTone t;
  t.number = made.number;
  t.source_name = made.source_name;
  t.report = made.report;
  const std::string prefix =
      fmt::format("{} {}: {}: ", format.entry_label(), made.number, made.source_name);
  if (t.report.starts_with(prefix)) t.report.erase(0, prefix.size());
  t.warnings = made.warnings;
  if (made.made_rate != made.play_rate && made.made_rate > 0) {
    t.warnings.push_back(fmt::format(
        "made at {} Hz, but a {} bank plays it at {} Hz: it will sound {:.1f} semitones {}",
        made.made_rate, format.name(), made.play_rate,
        std::fabs(12.0 * std::log2(static_cast<double>(made.play_rate) / made.made_rate)),
        made.made_rate < made.play_rate ? "higher" : "lower"));
  }
  t.empty = made.empty;
  t.snr_db = made.facts.snr_db;
  const TonePlan& plan = made.plan;
  t.source_format = plan.source_format;
  if (plan.channels > 1) t.source_format += fmt::format(", {} channels", plan.channels);
  t.source_format += fmt::format(", {} Hz", plan.source_rate);
  t.source_rate = plan.source_rate;
  t.stored = made.stored;
  t.stored_from = made.stored_from;
  t.stored_bytes = made.stored_bytes;
  t.encoding = made.stored_encoding;
  t.context = made.stored_context;
  t.made_rate = made.made_rate;
  t.play_rate = made.play_rate;
  if (made.empty) return t;
  t.mix = &mix;
  t.mix_from = mix.size();
  const Result<int64_t> frames = spool_mix(made.source, made.facts.gain_db, mix);
  if (!frames) {
    return Failure{manifest.name, fmt::format("{} {}: {}: {}", format.entry_label(), made.number,
                                              made.source_name, frames.failure().why)};
  }
  t.frames = *frames;
  t.keep_from = std::min(made.keep_from, t.frames);
  t.keep_end = std::clamp(made.keep_end, t.keep_from, t.frames);
  t.fade_from = std::clamp(made.fade_from, t.keep_from, t.keep_end);
  return t;
}

// The usage errors of showing a manifest or a folder.
std::string preview_usage(const ShowCommand& command, bool folder) {
  if (folder && command.format.empty()) {
    return command.bank + ": a folder is shown as a bank of the format --format names (see " +
           "bankkit show --help)";
  }
  if (!folder && !command.format.empty()) {
    return "--format applies to a folder; a manifest gives its own (see bankkit show --help)";
  }
  if (!folder && command.rate != 0) {
    return "--rate applies to a bank or a folder; a manifest gives its own (see bankkit show "
           "--help)";
  }
  if (folder && command.rate > 65535) {
    return "--rate: a folder's tones are made at 1 to 65535 Hz";
  }
  return "";
}

// What the page of a preview shows: the bank's facts and each tone, its
// source's mono mix spooled into `mix`.
Result<PreviewPageInput> preview_input(const Manifest& manifest, const BankPreview& made,
                                       Spool& mix) {
  PreviewPageInput input;
  input.name = last_component(manifest.name);
  input.format = made.format;
  input.output = manifest.output_text.empty() ? manifest.output : manifest.output_text;
  input.size = made.size;
  input.notes = made.notes;
  input.problems = made.problems;
  for (const PreviewTone& tone : made.tones) {
    Result<PreviewPageTone> t = page_tone(manifest, tone, mix);
    if (!t) return t.failure();
    input.tones.push_back(std::move(*t));
  }
  return input;
}

// "kit.toml.html: 3 tones (3 with players); the PZI bank would be ...".
std::string preview_summary(const PagePlace& place, const BankPreview& made, size_t tones,
                            int64_t players) {
  const BankFormat& format = *made.format;
  return fmt::format(
      "{}: {} {}{} ({} with players); the {} bank would be {} bytes{}; no bank was written; open "
      "it in a browser\n",
      place.path, tones, format.entry_label(), tones == 1 ? "" : "s", players, format.name(),
      made.size,
      made.size > format.max_size() ? fmt::format(", {} more than the {} it holds",
                                                  made.size - format.max_size(), format.max_size())
                                    : std::string());
}

// The bank `bankkit build` would make of a manifest or a folder, shown.
int run_preview(const ShowCommand& command, bool folder, const PagePlace& place,
                const RunSettings& settings) {
  if (const std::string used = preview_usage(command, folder); !used.empty()) {
    print_error(used);
    return kExitUsage;
  }
  BuildCommand build;
  build.input = command.bank;
  build.format = command.format;
  build.rate = command.rate;
  Manifest manifest;
  tools::InputFile manifest_file;
  BuildOptions options;
  const Status read = folder ? folder_manifest(build, manifest)
                             : read_manifest(build, manifest_file, manifest, options);
  if (!read) {
    if (!read.failure().why.empty()) print_error(read.failure().message());
    return kExitFailure;
  }
  options.run = settings;
  options.source_read = command.read;
  if (!folder) {
    options.inputs.push_back({{manifest_file.device(), manifest_file.inode()}, "the manifest"});
  }
  const std::optional<BankPreview> made = preview_bank(manifest, options);
  if (!made) return kExitFailure;

  Spool mix;
  if (!mix.open(place.directory)) {
    print_error(place.path +
                ": cannot keep its audio in a temporary file: " + std::strerror(errno));
    return kExitFailure;
  }
  Result<PreviewPageInput> input = preview_input(manifest, *made, mix);
  if (!input) {
    print_error(input.failure().message());
    return kExitFailure;
  }

  ShowOptions show;
  show.audio_folder = audio_folder_for(place.leaf);
  show.spool_directory = place.directory;
  show.bank_path = manifest.name;
  show.page_path = place.path;
  const Result<ShowPage> page = build_preview_page(*input, show);
  if (!page) {
    print_error(page.failure().message());
    return kExitFailure;
  }
  tools::InputIdentities inputs;
  for (const tools::FileIdentity& id : made->inputs) inputs.add(id);
  const std::string summary = preview_summary(place, *made, input->tones.size(), page->players);
  return write_page(place, *page, show.audio_folder, inputs, settings, summary);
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

  struct stat facts {};
  const bool folder = ::stat(bank.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
  if (folder || ends_with_ignoring_case(bank, ".toml")) {
    return run_preview(command, folder, place, settings);
  }
  if (!command.format.empty()) {
    print_error("--format applies to a folder (see bankkit show --help)");
    return kExitUsage;
  }
  tools::InputFile file;
  const Result<BankReport> table = read_bank_table(bank, file, command.read);
  if (!table) {
    if (names_manifest(bank)) return run_preview(command, false, place, settings);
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
