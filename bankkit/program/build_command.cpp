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

#include "bankkit/banks/manifest.h"
#include "bankkit/files/output_paths.h"
#include "bankkit/program/bank_builder.h"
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

// The files of the folder that build reads (not its folders, nor what lies
// in them), in name order, each with the path it is read from; false after
// the error. Only regular files inside the folder are taken: a symbolic
// link whose file lies outside it, and anything but a regular file, is
// left out with a warning naming it; a file that cannot be read is an
// error, never left out.
bool folder_tone_files(const std::string& folder, std::vector<std::string>* names,
                       std::map<std::string, std::string>* read_from) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  const std::string real_folder = resolved(folder);
  if (!dir || real_folder.empty()) {
    print_error(folder + ": " + std::strerror(errno));
    return false;
  }
  const int at = ::dirfd(dir.get());
  // In name order, so that the warnings come in the same order every time.
  std::vector<std::string> all;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    all.emplace_back(entry->d_name);
    errno = 0;
  }
  if (errno != 0) {
    print_error(folder + ": " + std::strerror(errno));
    return false;
  }
  std::sort(all.begin(), all.end());
  for (const std::string& name : all) {
    if (name.empty() || name[0] == '.') continue;
    const std::string listed = path_in(folder, name);
    std::string path = listed;  // what is read: a link's file, resolved
    struct stat st;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      print_error(path + ": " + std::strerror(errno));
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      const std::string target = resolved(path);
      if (target.empty()) {
        print_warning(path + ": a symbolic link to nothing: left out");
        continue;
      }
      if (!lies_inside(target, real_folder)) {
        print_warning(path + ": a symbolic link to " + target +
                      ", outside the folder: left out (a manifest can name it)");
        continue;
      }
      if (::stat(target.c_str(), &st) != 0) {
        print_error(path + ": " + std::strerror(errno));
        return false;
      }
      path = target;
    }
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) {
      print_warning(listed + ": not a regular file: left out");
      continue;
    }
    tools::InputFile file;
    std::string error;
    if (!open_bank(path, file, &error)) {
      print_error(listed + error.substr(path.size()));
      return false;
    }
    if (is_tone_file(name, file)) {
      names->push_back(name);
      (*read_from)[name] = path;
    }
  }
  return true;
}

bool folder_manifest(const BuildCommand& command, Manifest& manifest) {
  manifest.name = std::string(trim_trailing_slashes(command.input));
  manifest.folder = manifest.name;
  manifest.output = command.output;
  const BankFormat* named = format_for_file_name(command.output);
  if (!command.format.empty()) {
    manifest.format = find_bank_format(command.format);
    if (named != nullptr && named != manifest.format) {
      print_error(fmt::format("--format says {} but the output's name {} says {}",
                              manifest.format->name(), command.output, named->name()));
      return false;
    }
  } else if (named == nullptr) {
    print_error(fmt::format("{}: no format: give --format ({}) or an output named for one",
                            command.output, format_names(" or ")));
    return false;
  } else {
    manifest.format = named;
  }
  if (command.rate != 0) manifest.rate = command.rate;

  std::vector<std::string> names;
  std::map<std::string, std::string> read_from;
  if (!folder_tone_files(manifest.name, &names, &read_from)) return false;
  std::vector<FolderFile> files;
  std::string error;
  if (!number_folder_files(names, *manifest.format, &files, &error)) {
    print_error(manifest.name + ": " + error);
    return false;
  }
  if (files.empty()) {
    print_error(manifest.name + ": holds no file to make a tone of");
    return false;
  }
  for (const FolderFile& f : files) {
    ManifestTone tone;
    tone.number = f.number;
    tone.path = read_from[f.name];
    tone.path_text = f.name;
    manifest.tones.push_back(std::move(tone));
  }
  return true;
}

}  // namespace

int run_build(const BuildCommand& command, const RunSettings& settings) {
  struct stat st;
  const bool folder = ::stat(command.input.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  BuildOptions options;
  options.run = settings;
  options.manifest_out = command.manifest_out;

  Manifest manifest;
  tools::InputFile manifest_file;
  if (folder) {
    if (command.output.empty()) {
      print_error(command.input + ": a folder is built into the bank -o names");
      return kExitUsage;
    }
    if (!folder_manifest(command, manifest)) return kExitFailure;
  } else {
    if (!command.format.empty() || command.rate != 0) {
      print_error(std::string(command.format.empty() ? "--rate" : "--format") +
                  " applies to a folder; a manifest gives its own (see bankkit build --help)");
      return kExitUsage;
    }
    std::string error;
    if (!open_bank(command.input, manifest_file, &error)) {
      print_error(error);
      return kExitFailure;
    }
    if (manifest_file.size() > kMaxManifestSize) {
      print_error(oversized_manifest(command.input, manifest_file.size()));
      return kExitFailure;
    }
    std::string text(static_cast<size_t>(manifest_file.size()), '\0');
    if (!manifest_file.read_exact(0, reinterpret_cast<uint8_t*>(text.data()),
                                  manifest_file.size())) {
      print_error(command.input + ": cannot read it: " + std::strerror(EIO));
      return kExitFailure;
    }
    if (!parse_manifest(text, command.input, command.output, manifest, &error)) {
      print_error(error);
      return kExitFailure;
    }
    options.inputs.push_back({manifest_file.device(), manifest_file.inode(), "the manifest"});
  }
  return build_bank(manifest, options);
}

}  // namespace bankkit
