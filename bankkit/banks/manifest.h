// The manifest of `bankkit build`: a bank described in TOML, tone by tone.
//
//   format = "pzi"        # or given by the output's extension; they must agree
//   output = "drums.pzi"  # -o overrides
//   rate = 16540          # the rate tones made from files are made at
//   dither = "none"       # formats of 8-bit samples: "none" (the default) or "triangular"
//   search = 12           # ADPCM formats: the encoder's search width
//   delta_n = 18874       # and the other keys of a format's own (format_keys.h)
//   trim = -60            # and, for every tone that gives none of its own, the
//                         # tone keys gain/normalize, trim, trim_start, fade, max_seconds
//
//   [[tone]]
//   number = 2
//   file = "pad.wav"      # or bank = "old.ppc" with tone = 3 (and from_rate)
//   rate = 11025          # formats whose tones keep their own rate and loop
//   loop = { start = 1200, end = 8000 }   # or "source"
//   gain = -3.0           # dB; or normalize = -0.5 (peak in dBFS), never both
//   trim = -60            # dBFS, 0 or less: cut what follows the last sample this loud
//   trim_start = true     # and what comes before the first
//   fade = 0.05           # seconds of fade-out ending at the cut, 0 or more
//   max_seconds = 1.5     # seconds the tone keeps at most, above 0
//
// Paths are relative to the manifest's own folder. Here the manifest is read
// and checked as far as it can be without opening a source (whether a file
// exists, a bank holds the tone, a loop lies within the tone is the
// builder's), written back, and a folder's files given tone numbers. No
// output, no files: every problem is a Failure naming the manifest and the
// line of the key or table at fault, and the reader goes on past each one
// to find the others. What trim, fade and max_seconds do to a tone is the
// tone maker's: here they are only read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bankkit/banks/bank_format.h"
#include "bankkit/basics/failure.h"
#include "bankkit/encodings/sample_encoding.h"

namespace bankkit {

// Where a tone's sound comes from.
enum class SourceKind : uint8_t {
  File,      // an audio file or a raw tone file
  BankTone,  // a tone of an existing bank
};

enum class LoopKind : uint8_t {
  None,    // not looped
  Range,   // start and end, the first and last looped sample of the stored tone
  Source,  // the source file's own first loop
};

// A tone's loop as the manifest gives it.
struct ManifestLoop {
  LoopKind kind = LoopKind::None;
  int64_t start = -1;  // Range only: 0 <= start <= end
  int64_t end = -1;

  friend bool operator==(const ManifestLoop&, const ManifestLoop&) = default;
};

// The line of each key a table of the manifest gives, by key ("file",
// "loop", "trim", ...): what a later check names when it finds that key at
// fault. Empty for what was made rather than read.
using KeyLines = std::map<std::string, int, std::less<>>;

struct ManifestTone {
  int number = 0;
  SourceKind source = SourceKind::File;
  // The file or bank: `path` as the program opens it (the text resolved
  // against the manifest's folder), `path_text` as the manifest gives it
  // (empty when the tone was made, not read: it is then written relative
  // to the manifest written).
  std::string path;
  std::string path_text;
  int bank_tone = -1;             // BankTone: the tone taken from the bank
  std::optional<uint32_t> rate;   // the tone's own rate (formats that store rates)
  ManifestLoop loop;              // formats that store loops
  std::optional<double> gain_db;  // never with normalize_dbfs
  std::optional<double> normalize_dbfs;
  // Where the tone is cut: after its last sample at or above trim_dbfs
  // (dBFS, 0 or less), and before its first when trim_start; the fade-out
  // ending at the cut, and the seconds it keeps at most (above 0). Each
  // one the tone gives replaces the bank's (with_bank_settings).
  std::optional<double> trim_dbfs;
  std::optional<bool> trim_start;
  std::optional<double> fade_seconds;
  std::optional<double> max_seconds;
  // BankTone: the rate a bank tone is taken to be at when its bank keeps
  // none; check_bank_tone refuses it for a bank that keeps rates.
  std::optional<uint32_t> from_rate;
  FormatSettings format_keys;  // the format's own keys for a tone (format_keys.h)
  int line = 0;                // of its [[tone]] table; 0 when not read from a manifest
  KeyLines key_lines;          // of the keys its table gives

  friend bool operator==(const ManifestTone&, const ManifestTone&) = default;
};

struct Manifest {
  std::string name;    // the manifest as messages name it: its path as given
  std::string folder;  // where its relative paths start: "" for the current folder
  const BankFormat* format = nullptr;
  // The bank to write, as opened (empty when none is named) and as the
  // manifest gives it (empty when it came from -o or was made).
  std::string output;
  std::string output_text;
  int output_line = 0;           // of its 'output' key; 0 when -o named it
  std::optional<uint32_t> rate;  // tones made from files; made_rate() when absent
  Dither dither = Dither::None;  // formats of 8-bit samples; triangular is a choice
  std::optional<int> search;     // ADPCM formats; the encoder's default when absent
  FormatSettings format_keys;    // the format's own keys for the bank (format_keys.h)
  // Every tone's that gives none of its own (ManifestTone): gain or
  // normalize (never both) taken together, the others one by one.
  std::optional<double> gain_db;
  std::optional<double> normalize_dbfs;
  std::optional<double> trim_dbfs;
  std::optional<bool> trim_start;
  std::optional<double> fade_seconds;
  std::optional<double> max_seconds;
  KeyLines key_lines;               // of its top-level keys, but 'output' and 'tone'
  std::vector<ManifestTone> tones;  // in ascending number

  // What the bank is laid out with besides its tones.
  BankSettings bank_settings() const { return {format_keys, rate}; }
  // The rate a tone is made at where nothing else decides it (the format
  // may: a PPS entry's pitch).
  uint32_t made_rate(const ManifestTone& tone) const {
    return format->made_rate(bank_settings(), tone.format_keys);
  }

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Which settings a format takes: a tone's own rate and loop where a
// manifest gives each tone its own (BankFormat::keeps_tone_rates), dither where samples are stored
// in 8 bits, search where they are ADPCM.
bool takes_tone_rates(const BankFormat& format);
bool takes_dither(const BankFormat& format);
bool takes_search(const BankFormat& format);

// What a manifest may be: at most 1 MiB (a bank of 256 tones with every
// key is a few tens of KiB), its keys, tables and values nested at most 8
// levels deep (see TomlShapeLimits; a manifest needs 4), and at most 16384
// of them (a bank of 256 tones with every key needs under 8000). Past these the TOML parser's stack
// and memory would follow the text; parse_manifest refuses them first.
inline constexpr int64_t kMaxManifestSize = int64_t{1} << 20;
inline constexpr int kMaxManifestDepth = 8;
inline constexpr int64_t kMaxManifestItems = 16384;

// The refusal of a manifest of `size` bytes, past kMaxManifestSize:
// "drums.toml: too large for a manifest (2000000 bytes; at most 1 MiB)".
Failure oversized_manifest(std::string_view manifest_path, int64_t size);

// The most problems one reading of a manifest lists.
inline constexpr size_t kMaxManifestProblems = 100;

// A manifest read as far as it goes, with every problem found in it.
struct ManifestReading {
  // What could be read: the settings and the tones with no problem, the
  // format null when none could be decided. One to build only when ok().
  Manifest manifest;
  // The problems by line, those of the manifest as a whole first; at most
  // kMaxManifestProblems of them, and `more` when there were others after.
  std::vector<Failure> failures;
  bool more = false;

  bool ok() const { return failures.empty(); }
};

// Reads a manifest's text. `manifest_path` names it in messages and gives
// the folder its paths are relative to; `output_override` (-o; empty when
// not given) replaces its 'output'. The format is 'format', else the one the
// output's extension names; when both are known they must agree. Each
// problem is about the manifest's line ({"drums.toml:7", "tone 2: unknown
// key 'rat': 'rate'?"}) or the manifest. The reader goes on past a problem:
// a tone whose number is wrong still has its other keys checked, and where
// no format can be decided, what does not depend on one is. A text that is
// not TOML, or past the limits above, is one problem: it is refused before
// it is read ({"drums.toml:3:17", "nested more than 8 levels deep, ..."}).
ManifestReading parse_manifest_all(std::string_view text, std::string_view manifest_path,
                                   std::string_view output_override);

// The same, for callers that stop at one problem: the first by line.
Result<Manifest> parse_manifest(std::string_view text, std::string_view manifest_path,
                                std::string_view output_override);

// The tone with the bank's gain or normalize, trim, trim_start, fade and
// max_seconds where it gives none of its own (its key_lines unchanged, so
// key_failure still names the bank's key when that is the one in effect).
ManifestTone with_bank_settings(const Manifest& manifest, ManifestTone tone);

// A failure of one tone as a whole, for the checks made when its source is
// opened: {"drums.toml:7", "tone 2: " + what}, the line of its [[tone]]
// table (the manifest alone when the tone has no line). tone_message is its
// message().
Failure tone_failure(const Manifest& manifest, const ManifestTone& tone, std::string_view what);
std::string tone_message(const Manifest& manifest, const ManifestTone& tone, std::string_view what);

// A failure of one key of a tone, the one in effect: the line of the tone's
// own `key`, else of the bank's (a key every tone takes: "trim", "rate",
// "dither", ...), else of the tone's table. {"drums.toml:10", "tone 2: " +
// what}; key_line is that line (0: none).
int key_line(const Manifest& manifest, const ManifestTone& tone, std::string_view key);
Failure key_failure(const Manifest& manifest, const ManifestTone& tone, std::string_view key,
                    std::string_view what);

// The key that names a tone's source: "file" or "bank".
std::string_view source_key(const ManifestTone& tone);

// The checks of a bank tone that need its bank's format: a key_failure
// when the tone gives 'from_rate' and that bank keeps its tones' rates.
Status check_bank_tone(const Manifest& manifest, const ManifestTone& tone,
                       const BankFormat& bank_format);

// The manifest as TOML to be written at `manifest_path`, which reads back
// to the same settings and tones; paths are written relative to that
// file's folder. A failure about `manifest_path` when a path cannot be
// held in TOML (it is not UTF-8): "tone 9: the path of its bank is not
// UTF-8, which a manifest cannot hold".
Result<std::string> manifest_text(const Manifest& manifest, std::string_view manifest_path);

// A file of a folder made into a tone.
struct FolderFile {
  int number = 0;
  std::string name;

  friend bool operator==(const FolderFile&, const FolderFile&) = default;
};

// Numbers a folder's files for a bank of `format`: hidden names (a leading
// dot) are skipped; the rest are taken in byte order; a name beginning with
// digits followed by something else ("03 snare.wav", "3-snare.flac") takes
// that number, the others the lowest numbers left free, in name order.
// Gives them in ascending number; a failure naming the files (and not the
// folder: its `what` is empty) when two take one number, a number lies
// outside the format, or the format has too few tones.
Result<std::vector<FolderFile>> number_folder_files(std::vector<std::string> names,
                                                    const BankFormat& format);

}  // namespace bankkit
