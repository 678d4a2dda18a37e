// bankkit build: a bank from a manifest, or from a folder of audio files.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "bankkit/banks/manifest.h"
#include "bankkit/files/output_paths.h"
#include "bankkit/program/bank_builder.h"
#include "bankkit/program/build_inputs.h"
#include "bankkit/program/commands.h"
#include "bankkit/sound/audio_input.h"
#include "bankkit/sound/tone_maker.h"
#include "formats/wave.h"

namespace bankkit {

namespace {

// True when `file` is one that build takes a tone from: a raw sample file by
// its name, a WAVE file our reader takes, or any file libsndfile reads.
bool is_tone_file(const std::string& name, const tools::InputFile& file) {
  if (raw_file_encoding(name)) return true;
  const formats::WaveRead wave = formats::parse_wave_format(formats::HeadBuffered(file));
  if (wave.status == formats::WaveStatus::Ok &&
      formats::classify_wave_format(wave.format).fault == formats::WaveFault::None) {
    return true;
  }
  SoundReader sound;
  return sound.open(file).ok();
}

// Whether `path` (resolved, no links in it) lies inside `folder` (resolved).
bool lies_inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string resolved(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : std::string();
}

// The system's reason of the moment about `path`.
Failure system_failure(const std::string& path) {
  const int error = errno;
  return Failure::system(path, error);
}

// Every name in the open folder, in byte order, so that the warnings come
// in the same order every time.
Result<std::vector<std::string>> sorted_names(DIR* dir, const std::string& folder) {
  std::vector<std::string> all;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    all.emplace_back(entry->d_name);
    errno = 0;
  }
  if (errno != 0) return system_failure(folder);
  std::sort(all.begin(), all.end());
  return all;
}

// The file read for the entry `name` of the folder (open as `at`) listed as
// `listed`: the entry, or a link's file, resolved. Nothing when it is left
// out: a folder, or with a warning naming it, a symbolic link to nothing or
// to a file outside the folder, or anything but a regular file.
using EntryFile = std::optional<std::string>;
Result<EntryFile> entry_file(int at, const std::string& real_folder, const std::string& name,
                             const std::string& listed) {
  std::string path = listed;
  struct stat st;
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_failure(path);
  if (S_ISLNK(st.st_mode)) {
    const std::string target = resolved(path);
    if (target.empty()) {
      print_warning(path + ": a symbolic link to nothing: left out");
      return EntryFile();
    }
    if (!lies_inside(target, real_folder)) {
      print_warning(path + ": a symbolic link to " + target +
                    ", outside the folder: left out (a manifest can name it)");
      return EntryFile();
    }
    if (::stat(target.c_str(), &st) != 0) return system_failure(path);
    path = target;
  }
  if (S_ISDIR(st.st_mode)) return EntryFile();
  if (!S_ISREG(st.st_mode)) {
    print_warning(listed + ": not a regular file: left out");
    return EntryFile();
  }
  return EntryFile(path);
}

// The files of the folder that build reads (not its folders, nor what lies
// in them), in name order, each with the path it is read from: a failure
// about a file. Only regular files inside the folder are taken (see
// entry_file); a file that cannot be read is an error, never left out.
Status folder_tone_files(const std::string& folder, std::vector<std::string>* names,
                         std::map<std::string, std::string>* read_from) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  const std::string real_folder = resolved(folder);
  if (!dir || real_folder.empty()) return system_failure(folder);
  const Result<std::vector<std::string>> all = sorted_names(dir.get(), folder);
  if (!all) return all.failure();
  for (const std::string& name : *all) {
    if (name.empty() || name[0] == '.') continue;
    const std::string listed = path_in(folder, name);
    const Result<EntryFile> entry = entry_file(::dirfd(dir.get()), real_folder, name, listed);
    if (!entry) return entry.failure();
    if (!*entry) continue;
    tools::InputFile file;
    if (const Status opened = open_bank(**entry, file); !opened) {
      Failure failure = opened.failure();
      failure.what = listed;  // as the folder lists it
      return failure;
    }
    if (is_tone_file(name, file)) {
      names->push_back(name);
      (*read_from)[name] = **entry;
    }
  }
  return {};
}

}  // namespace

Status folder_manifest(const BuildCommand& command, Manifest& manifest) {
  manifest.name = std::string(trim_trailing_slashes(command.input));
  manifest.folder = manifest.name;
  manifest.output = command.output;
  const Result<const BankFormat*> format = output_format(command.format, command.output);
  if (!format) return format.failure();
  manifest.format = *format;
  if (command.rate != 0) manifest.rate = command.rate;
  manifest.gain_db = command.gain_db;
  manifest.normalize_dbfs = command.normalize_dbfs;
  manifest.trim_dbfs = command.trim_dbfs;
  if (command.trim_start) manifest.trim_start = true;
  manifest.fade_seconds = command.fade_seconds;
  manifest.max_seconds = command.max_seconds;
  if (command.dither) manifest.dither = *command.dither;

  std::vector<std::string> names;
  std::map<std::string, std::string> read_from;
  if (const Status found = folder_tone_files(manifest.name, &names, &read_from); !found) {
    return Failure{"", file_message(found.failure())};
  }
  const Result<std::vector<FolderFile>> files = number_folder_files(names, *manifest.format);
  if (!files) return Failure{manifest.name, files.failure().why};
  if (files->empty()) return Failure{"", manifest.name + ": holds no file to make a tone of"};
  for (const FolderFile& f : *files) {
    ManifestTone tone;
    tone.number = f.number;
    tone.path = read_from[f.name];
    tone.path_text = f.name;
    manifest.tones.push_back(std::move(tone));
  }
  return {};
}

// The manifest at command.input, read from `file`, which stays open so that
// the bank never replaces it. A failure to be printed as its message().
Status read_manifest(const BuildCommand& command, tools::InputFile& file, Manifest& manifest,
                     BuildOptions& options) {
  if (const Status opened = open_bank(command.input, file); !opened) {
    return Failure{"", file_message(opened.failure())};
  }
  if (file.size() > kMaxManifestSize) {
    return oversized_manifest(command.input, file.size());
  }
  std::string text(static_cast<size_t>(file.size()), '\0');
  if (!file.read_exact(0, reinterpret_cast<uint8_t*>(text.data()), file.size())) {
    return Failure{"", command.input + ": cannot read it: " + std::strerror(EIO)};
  }
  ManifestReading reading = parse_manifest_all(text, command.input, command.output);
  if (!reading.ok() && reading.manifest.format == nullptr) {
    // No format: the sources cannot be looked at; the manifest's problems are all there is.
    std::string out;
    for (const Failure& failure : reading.failures)
      out += "bankkit: error: " + failure.message() + "\n";
    write_stderr(out);
    return Failure{"", ""};
  }
  options.known_problems = std::move(reading.failures);
  options.more_problems = reading.more;
  manifest = std::move(reading.manifest);
  return {};
}

namespace {

// A usage error of the command line for the input it names.
Status usage(const BuildCommand& command, bool folder) {
  if (folder && command.output.empty()) {
    return Failure{"", command.input + ": a folder is built into the bank -o names"};
  }
  if (!folder && command.folder_settings()) {
    return Failure{"",
                   "the options that set every tone apply to a folder; a manifest gives its "
                   "own keys (see bankkit build --help)"};
  }
  if (!folder && (!command.format.empty() || command.rate != 0)) {
    return Failure{"", std::string(command.format.empty() ? "--rate" : "--format") +
                           " applies to a folder; a manifest gives its own (see bankkit build "
                           "--help)"};
  }
  return {};
}

}  // namespace

int run_build(const BuildCommand& command, const RunSettings& settings) {
  struct stat st;
  const bool folder = ::stat(command.input.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (const Status used = usage(command, folder); !used) {
    print_error(used.failure().message());
    return kExitUsage;
  }
  BuildOptions options;
  options.run = settings;
  options.manifest_out = command.manifest_out;
  options.plan_only = command.plan;
  Manifest manifest;
  tools::InputFile manifest_file;
  const Status read = folder ? folder_manifest(command, manifest)
                             : read_manifest(command, manifest_file, manifest, options);
  if (!read) {
    if (!read.failure().why.empty()) print_error(read.failure().message());
    return kExitFailure;
  }
  if (!folder) {
    options.inputs.push_back({{manifest_file.device(), manifest_file.inode()}, "the manifest"});
  }
  return build_bank(manifest, options);
}

}  // namespace bankkit
