// The commands of bankkit, and what they share: messages on the standard
// streams and the opening of a bank.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/bank_report.h"
#include "bankkit/banks/manifest.h"
#include "bankkit/basics/failure.h"
#include "bankkit/files/output_paths.h"
#include "bankkit/files/output_set.h"
#include "bankkit/program/run_settings.h"
#include "common/file_source.h"

namespace bankkit {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Standard output could not be written: the reader went away (EPIPE) or
// the file behind it cannot take more (a full disk, /dev/full). Thrown by
// write_stdout and caught in main, the one place the process ends: a
// command's report is its last act, so nothing is left to do but end with
// status 1, from however deep the write was.
class StdoutError : public std::runtime_error {
 public:
  explicit StdoutError(int error) : StdoutError(Failure::system("standard output", error)) {}
  const Failure& failure() const { return failure_; }
  // The reader went away: the run ends quietly.
  bool reader_gone() const { return failure_.error == EPIPE; }

 private:
  explicit StdoutError(Failure failure)
      : std::runtime_error(failure.message()), failure_(std::move(failure)) {}
  Failure failure_;
};

// Each message goes out whole, in one write, its control characters as
// escapes (see console_text.h; write_stdout keeps the line ends of its
// lines). write_stdout throws StdoutError when the text cannot be written.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);
void print_error(std::string_view message);    // "bankkit: error: MESSAGE"
void print_warning(std::string_view message);  // "bankkit: warning: MESSAGE"

// A failure about a file (what: its path) as the commands word it: "PATH:
// WHY", also for an empty path (": WHY"), where message() names nothing.
std::string file_message(const Failure& failure);

// Opens a bank for reading, or any input read whole (a manifest, a list, a
// tone's file): a regular file. The failure is about the path.
Status open_bank(const std::string& path, tools::InputFile& file);

// Analyses an open bank for a command that takes its tones out: a failure
// about `path` when it cannot be read, is no bank, or its table is cut
// short.
Result<BankReport> analyse_bank_table(const tools::InputFile& file, const std::string& path,
                                      const ReadOptions& read = {});

// Opens the bank at `path` and analyses it so.
Result<BankReport> read_bank_table(const std::string& path, tools::InputFile& file,
                                   const ReadOptions& read = {});

// The names in a folder ("": the working folder), for the hints about a
// name that differs only in case; none when the folder cannot be read. A
// folder of very many entries is read in part.
std::vector<std::string> folder_names(const std::string& folder);
// For a file that does not exist: " (differs only in case from 'Kick.wav')"
// when its folder holds a name that matches it but for case, else "".
std::string case_hint(const std::string& path);

// The format of the bank build or convert writes at `output`: `format`
// (--format) when given, else the one the output's extension names; they
// must agree when both are known.
Result<const BankFormat*> output_format(const std::string& format, const std::string& output);

// The refusals of an output set (existing files without --force, ...),
// each as an error; true when there is none.
bool outputs_allowed(OutputSet& outputs);

// Writes the set whole; false after the error (which says what is left
// written, if anything: normally nothing).
bool write_outputs(OutputSet& outputs);

// "wrote PATH (N bytes)", a line per file written.
std::string written_lines(const OutputSet& outputs);

struct InfoCommand {
  std::vector<std::string> banks;
  bool json = false;
  uint32_t ppc_rate = 0;  // PPC durations in Hz; 0: the format's default
  ReadOptions read;       // how banks are read (a PPS driver's slower mode)
};
int run_info(const InfoCommand& command);

struct UnpackCommand {
  std::string bank;
  std::string output;  // empty: beside the bank, named after it
  bool wav = false;    // also a .wav to listen to beside each P86 slot and PPC element
  uint32_t rate = 0;   // their rate; 0: the format's default
  ReadOptions read;
};
int run_unpack(const UnpackCommand& command, const RunSettings& settings);

struct EncodeCommand {
  std::string input;   // any audio file libsndfile reads
  std::string output;  // raw ADPCM
  uint32_t rate = default_rate_for(adpcm_encoding());
  int search = 0;  // the encoder's width
};
int run_encode(const EncodeCommand& command, const RunSettings& settings);

struct DecodeCommand {
  std::string input;   // raw ADPCM or a bank of ADPCM (PPC, PVI)
  std::string output;  // 16-bit mono WAVE
  uint32_t rate = 0;   // 0: a bank's own rate where it has one, else ADPCM's default
  int element = -1;    // of a bank; -1: none named
  bool raw = false;    // take the bytes as raw ADPCM whatever they hold
};
int run_decode(const DecodeCommand& command, const RunSettings& settings);

struct ShowCommand {
  std::string bank;    // a bank, or a manifest or folder to show the bank build would make of
  std::string output;  // empty: beside the bank, its name with .html
  uint32_t rate = 0;   // P86 and PPC playback rate, or a folder's tones' rate; 0: the default
  std::string format;  // a folder's bank format
  ReadOptions read;
};
int run_show(const ShowCommand& command, const RunSettings& settings);

struct BuildCommand {
  std::string input;         // a manifest, or a folder of audio files
  std::string output;        // -o: the bank; empty: the manifest's
  std::string format;        // a folder's bank format; empty: from the output's name
  uint32_t rate = 0;         // a folder's tones' rate; 0: the format's default
  std::string manifest_out;  // also write the manifest built from; empty: none
  bool plan = false;         // only say what the bank would hold (--plan)
  // A folder's: what every tone is made with (a manifest gives its own).
  std::optional<double> gain_db;
  std::optional<double> normalize_dbfs;
  std::optional<double> trim_dbfs;
  bool trim_start = false;
  std::optional<double> fade_seconds;
  std::optional<double> max_seconds;
  std::optional<Dither> dither;
  // Whether any of those is given.
  bool folder_settings() const {
    return gain_db || normalize_dbfs || trim_dbfs || trim_start || fade_seconds || max_seconds ||
           dither;
  }
};
int run_build(const BuildCommand& command, const RunSettings& settings);

struct ConvertCommand {
  std::string input;                  // the bank to convert
  std::string output;                 // the bank to write
  std::string format;                 // empty: from the output's name
  std::optional<uint32_t> rate;       // the rate tones are made at
  std::optional<uint32_t> from_rate;  // the rate of a bank that keeps none
  std::optional<int> search;          // ADPCM targets
  std::optional<Dither> dither;       // 8-bit targets
  std::string manifest_out;           // also write the manifest it builds; empty: none
  ReadOptions read;                   // how the bank is read
};
int run_convert(const ConvertCommand& command, const RunSettings& settings);

struct CheckCommand {
  std::vector<std::string> lists;
  std::string kind;  // --for: "link", "linkppc", "flink"; empty: from the content
  bool json = false;
};
int run_check(const CheckCommand& command);

}  // namespace bankkit
