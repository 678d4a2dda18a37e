// Opening and loading input files, with the loading messages of the program
// that asks ("E [TAG] Error, input file not found. [%s]\n", "E [TAG] cannot
// get file status.\n", "E [TAG] File read error.\n", all on standard error).
//
// An input is opened and measured, and then read where its bytes are used;
// only list texts are read whole. Sizes are signed 32-bit byte counts: a
// larger file counts as one whose status cannot be obtained.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/file_source.h"

namespace tools {

inline constexpr int64_t kMaxInputSize = 2147483647;

// Opens the file and measures it; false after the message. `tag` names the
// program in the messages.
bool open_measured(const char* path, const char* tag, InputFile& file);

// A load reads the bytes it measured. A regular file yields them; anything
// else (a directory, say) is asked for its last byte, and when it cannot
// give it, that is the read error: false after the message, file closed.
bool confirm_readable(InputFile& file, const char* tag);

// After a copy from `file` came up short: when the file still claims the
// bytes (it did not shrink), they could not be read, and that is the read
// error: true after the message.
bool report_short_read(const InputFile& file, int64_t wanted_end, const char* tag);

// Both: an input that is about to be read.
bool open_input(const char* path, const char* tag, InputFile& file);

// Size of the file in bytes, the file left open in `file` for the copy;
// -1 when it cannot be opened, -2 when its status cannot be obtained (or it
// is larger than a signed 32-bit size). Silent.
int32_t probe_file_size(const char* path, InputFile& file);

// The file read in text mode (a CR LF pair reads as LF, a 0x1A byte ends
// the text), followed by at least two zero bytes. Nullopt when it cannot be
// opened or read; silent.
std::optional<std::vector<char>> load_text_file(const char* path);

// Text-mode translation in place: returns the length of the translated text.
int64_t translate_text_mode(char* text, int64_t length);

}  // namespace tools
