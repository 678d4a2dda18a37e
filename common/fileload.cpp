/*
 * Opens input files for the loaders under the shared size limit, prints their error messages, and
 * loads text files with DOS text-mode translation. open_input is open_measured followed by
 * confirm_readable. After a short read, report_short_read tells a file that has shrunk apart from
 * a read that failed. probe_file_size turns the open outcome into a size, -1 or -2, and
 * load_text_file reads a whole file into a zero-padded buffer that it translates in place.
 */
#include "common/fileload.h"

#include <cstring>

#include "common/messages.h"

namespace tools {

namespace {

// Every failed open reads "not found" in the loaders' messages, whatever
// its reason: that is the programs' text.
void report_open_failure(InputFile::Open how, const char* path, const char* tag) {
  if (how == InputFile::Open::Failed) {
    say_err("E [%s] Error, input file not found. [%s]\n", tag, path);
  } else {
    say_err("E [%s] cannot get file status.\n", tag);
  }
}

}  // namespace

bool open_measured(const char* path, const char* tag, InputFile& file) {
  const InputFile::Open how = file.open(path, kMaxInputSize);
  if (how != InputFile::Open::Ok) {
    report_open_failure(how, path, tag);
    return false;
  }
  return true;
}

bool open_input(const char* path, const char* tag, InputFile& file) {
  return open_measured(path, tag, file) && confirm_readable(file, tag);
}

bool report_short_read(const InputFile& file, int64_t wanted_end, const char* tag) {
  // A file now shorter than the wanted end explains the short read, so no message is printed; the
  // result is true only when the read error was reported.
  if (current_size(file) < wanted_end) return false;
  say_err("E [%s] File read error.\n", tag);
  return true;
}

bool confirm_readable(InputFile& file, const char* tag) {
  uint8_t last;
  // Only a non-regular file with a nonzero size is checked, by reading its last byte; if that
  // fails, the file is closed and rejected.
  if (!file.is_regular() && file.size() > 0 && file.read_at(file.size() - 1, &last, 1) != 1) {
    say_err("E [%s] File read error.\n", tag);
    file.close();
    return false;
  }
  return true;
}

int32_t probe_file_size(const char* path, InputFile& file) {
  switch (file.open(path, kMaxInputSize)) {
    case InputFile::Open::Ok:
      // The size is returned after a successful open; -1 means the open failed and -2 means the
      // file could not be measured.
      return static_cast<int32_t>(file.size());
    case InputFile::Open::Failed:
      return -1;
    case InputFile::Open::Unmeasurable:
      break;
  }
  return -2;
}

int64_t translate_text_mode(char* text, int64_t length) {
  int64_t out = 0;
  for (int64_t in = 0; in < length; ++in) {
    const char c = text[in];
    // A 0x1A byte ends the text, and CR LF becomes LF while a lone CR is kept: "a\r\nb\x1a c"
    // becomes "a\nb" with length 3.
    if (c == '\x1a') break;
    if (c == '\r' && in + 1 < length && text[in + 1] == '\n') continue;
    text[out++] = c;
  }
  return out;
}

std::optional<std::vector<char>> load_text_file(const char* path) {
  InputFile file;
  if (file.open(path, kMaxInputSize) != InputFile::Open::Ok) return std::nullopt;
  // Two zero bytes beyond the file's size mean the text always ends in a zero byte.
  std::vector<char> text(static_cast<size_t>(file.size()) + 2, '\0');
  if (!file.read_exact(0, reinterpret_cast<uint8_t*>(text.data()), file.size())) {
    return std::nullopt;
  }
  const int64_t length = translate_text_mode(text.data(), file.size());
  // The bytes freed by the translation are set to zero, so nothing of the untranslated text is
  // left after the new length.
  std::memset(text.data() + length, 0, static_cast<size_t>(file.size() - length));
  return text;
}

}  // namespace tools
