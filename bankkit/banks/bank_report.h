// What a bank holds and what is wrong with it, from its bytes alone.
//
// analyse_bank() tells the format from the content (its magic, not the file
// name; see bank_format.h), has the format read the header and table, lists
// every entry in use, collects every problem it finds, and works out how
// `bankkit unpack` takes the bank apart: which entries become which files,
// the list that relinks them, and every fact of the bank that such a relink
// will not reproduce. It reads the header and table only, never a tone's
// data, and never asks the source for a byte outside it. Nothing here
// prints, touches a file or keeps global state, so every command (and the
// fuzz target) can share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/byte_source.h"

namespace bankkit {

class BankFormat;

// One entry in use: a PZI tone, a P86 slot or a PPC element.
struct Tone {
  int number = 0;  // tone index, slot or element number
  // Where the entry puts its bytes in the file: `length` bytes from `first`
  // (a PPC element may claim a negative size, or start before byte 0).
  int64_t first = 0;
  int64_t length = 0;
  // The part of that range that lies inside the file.
  int64_t inside_first = 0;
  int64_t inside_length = 0;
  // The rate and loop the table keeps for the entry, as stored; a format
  // that keeps none leaves 0 and -1.
  uint32_t rate = 0;
  int32_t loop_start = -1;
  int32_t loop_end = -1;
  // Levels taken off its samples as it plays (a PPS entry's volume).
  int attenuation = 0;
};

enum class ProblemKind {
  UnknownFormat,      // no bank magic
  TooShort,           // the file ends inside the header or table
  ReservedBytes,      // header bytes that are written as fixed values differ
  DeclaredSize,       // a P86 header's file size disagrees with the file
  NextAddress,        // a PPC next address disagrees with the file or elements
  TooLarge,           // more bytes than the format's banks hold
  EmptyEntryNotZero,  // an entry without data that still holds a value
  NegativeLength,     // an entry whose size is below zero
  InHeader,           // data that begins inside the header or table
  OutsideFile,        // data wholly outside the file
  PartlyOutside,      // data that runs past the end (or start) of the file
  Overlap,            // two entries share bytes
  OutOfOrder,         // an entry's data lies before a lower-numbered entry's
  Gap,                // bytes between entries that belong to none
  TrailingBytes,      // bytes after the last entry's data
  BadLoop,            // a loop reversed, outside its tone, or with one point only
  EntryCount,         // a count of entries in use that disagrees with the table
  NoRate,             // an entry whose rate is 0
};

// A short stable name for scripts: "overlap", "partly-outside", ...
const char* problem_kind_name(ProblemKind kind);

struct Problem {
  ProblemKind kind = ProblemKind::UnknownFormat;
  int tone = -1;   // the entry concerned, or -1
  int other = -1;  // the second entry of an overlap or order problem, or -1
  std::string message;
};

// How one entry comes out of `bankkit unpack`.
enum class ToneFileKind {
  Wave,       // PZI tone: 8-bit mono WAVE at its rate, the bytes as data body
  EmptyWave,  // PZI tone of 0 bytes at rate 0: a WAVE whose empty data
              // chunk has another chunk after it, so that link finds it
  Ppi,        // PZI tone of 0 bytes: raw unsigned bytes
  Pc8,        // P86 slot: its signed bytes
  Adpcm,      // PPC element, PVI entry: its bytes
  SsgLevels,  // PPS entry: its bytes
};

struct ToneFile {
  int number = 0;
  ToneFileKind kind = ToneFileKind::Wave;
  std::string name;   // file name inside the output directory
  int64_t from = 0;   // first byte taken from the bank
  int64_t count = 0;  // bytes taken
  uint16_t rate = 0;  // PZI: S.Rate, written to the WAVE header and the list
  int32_t loop_start = -1;
  int32_t loop_end = -1;
  int attenuation = 0;  // levels taken off as it plays (a PPS entry's volume)
  bool listed = true;   // false: written, but the list cannot name it
};

// The files that take a bank apart, and the list that puts it together again.
struct RelinkPlan {
  std::vector<ToneFile> tones;
  std::string list_name;
  std::string list_text;
  std::string bank_name;                 // the bank the list makes (for P86: the PZI in between)
  std::string relinked_name;             // the bank the relink ends with
  std::vector<std::string> commands;     // to run in the output directory, in order
  std::vector<std::string> differences;  // facts a relink will not reproduce
  bool reproducible() const { return differences.empty(); }
};

// How a bank is read.
struct ReadOptions {
  // Banks whose driver has a slower mode: read the rates it plays at then
  // (half of every rate).
  bool half_rate = false;
};

struct BankReport {
  const BankFormat* format = nullptr;  // null: none of the formats' magics
  ReadOptions options;
  int64_t file_size = 0;
  bool read_error = false;      // the source failed to deliver its bytes
  bool table_complete = false;  // header and table lie inside the file
  std::vector<Tone> tones;      // entries in use, in number order
  std::vector<Problem> problems;
  // What is worth knowing and wrong with nothing: "the data is 300000
  // bytes, more than the ADPCM unit holds".
  std::vector<std::string> notes;
  // The header and table bytes as they are; while the file ends inside
  // them, its first bytes (up to 32).
  std::vector<uint8_t> table;
  RelinkPlan relink;  // empty unless the table is complete

  bool has_problems() const { return !problems.empty(); }
  // "PZI", "P86", "PPC" or "unknown".
  std::string_view format_name() const;
  // What an entry is called: "tone", "slot", "element" ("entry").
  const char* entry_label() const;
};

// Analyses a bank. `file_name` is the bank's own name (its last path
// component): the list names it, a P86 bank's relinked name follows from
// it, and a format without a magic may be told by it (see
// identify_bank_format).
BankReport analyse_bank(const formats::ByteSource& source, std::string_view file_name,
                        const ReadOptions& options = {});

// The bytes a tone file holds before and after the tone's bytes (a WAVE
// header, a pad byte, an empty WAVE's chunks). Empty for raw files.
struct ToneFileFrame {
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};
ToneFileFrame tone_file_frame(const ToneFile& tone);

// For the formats' table readers: a problem; the file ending inside the
// header or table; the first `n` bytes as the report's table (false after
// a read error); an entry in use, with the part of it inside the file; and
// the checks every format shares on where the entries' bytes lie against
// the file, the table (which ends at `data_start`) and each other.
void add_problem(BankReport& report, ProblemKind kind, int tone, int other, std::string message);
void add_too_short(BankReport& report, int64_t needed, std::string_view what);
bool read_table_bytes(const formats::ByteSource& source, int64_t n, BankReport& report);
void add_tone(BankReport& report, Tone tone);
void check_ranges(BankReport& report, int64_t data_start);

// Loops. A tone loops when either point is set (not -1); its loop is
// sound when both are, with 0 <= start <= end < samples (the end is the
// last looped sample, so a loop of one sample has start == end).
// check_loop() adds the problem of a tone of `samples` samples whose loop
// is not sound; the fields are kept as they are, so a relink reproduces
// them.
bool has_loop(const Tone& tone);
bool loop_is_sound(const Tone& tone, int64_t samples);
void check_loop(BankReport& report, const Tone& tone, int64_t samples);

// Playing time in seconds of `samples` samples at `rate` Hz; negative when
// there is none (rate 0, negative size).
double duration_seconds(int64_t samples, int64_t rate);

}  // namespace bankkit
