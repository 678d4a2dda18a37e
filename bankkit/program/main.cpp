// bankkit: builds the era's sample banks (PZI, P86, PPC, PVI, PPS) from
// ordinary audio files and converts them from one format to another; also
// reports what a bank holds and what is wrong with it, and takes it apart
// into files that build the same bank again.
#include <sys/stat.h>

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bankkit/basics/words.h"
#include "bankkit/program/commands.h"
#include "common/process_setup.h"
#include "formats/adpcm.h"

#ifndef BANKKIT_VERSION
#error "BANKKIT_VERSION comes from the build"
#endif

namespace {

// The footer of bankkit's own --help, set on the app in run. Its raw string keeps every line break
// and space as written, so the second column of examples is lined up by hand and stays so only if
// each line is edited with its spaces.
constexpr const char* kFooter = R"(Examples:
  bankkit build drums.toml             a bank from the audio files a manifest names
  bankkit build samples/ -o kit.ppc    a bank from every audio file of a folder
  bankkit convert drums.pzi drums.ppc  a bank of one format as another
  bankkit info drums.pzi lead.pzi      what the banks hold, and every problem
  bankkit info --json drums.ppc        the same as one JSON document
  bankkit unpack drums.pzi             tones, list and manifest into drums_pzi/
  bankkit build drums_pzi/drums.toml   the same bank again, in drums_pzi/
  bankkit show drums.pzi               drums.pzi.html: look at the tones, play them
  bankkit check drums.lxi              what a linker would refuse or take amiss in a list
  bankkit encode voice.flac voice.adp  a sample as the banks' ADPCM, at 16000 Hz
  bankkit decode drums.ppc --element 5 snare.wav
                                       an element of a PPC bank, to listen to

Each command's own help: bankkit COMMAND --help; the manual: man bankkit.
Exit status: 0 success, 1 failure (also a bank with problems, for info),
2 a usage error.)";

// What the command line fills in: a value for each command (only the one
// that runs is read) and the settings they share, whose --force and --jobs
// are the running command's.
struct CommandLine {
  // Shared by every command: build, convert, unpack, show, encode and decode bind their --force,
  // and build and convert their --jobs, to these same fields. That works because only one command
  // is parsed per run, and run sets file_mode here before any option is added.
  bankkit::RunSettings settings;
  // Each command's add_ function binds its options to one of these fields by reference. The
  // CommandLine must therefore live, unmoved, from the adding of the options through parse to the
  // command's run, as it does in run.
  bankkit::InfoCommand info;
  bankkit::UnpackCommand unpack;
  bankkit::EncodeCommand encode;
  bankkit::DecodeCommand decode;
  bankkit::ShowCommand show;
  bankkit::BuildCommand build;
  bankkit::ConvertCommand convert;
  bankkit::CheckCommand check;
};

// Drops trailing newlines and spaces, so that a CLI11 message such as "text\n" becomes "text" and
// the " (see ...)" that parse appends stays on the same line; an empty text stays empty.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The check of every number option: a plain decimal (digits only: no sign,
// no base prefix, no exponent, no spaces) from `low` to `high`. Leading
// zeros are dropped, so the number read is the decimal one.
CLI::Validator whole_number(int64_t low, int64_t high) {
  // Used as a transform: the lambda may rewrite the text before CLI11 converts it. An empty
  // returned string accepts the text, and any other string is the error CLI11 reports.
  return CLI::Validator(
      [low, high](std::string& text) {
        const std::string why =
            fmt::format("'{}' is not a whole number from {} to {}", text, low, high);
        // At most 18 digits: any 18-digit value is below 10^18, under the int64_t limit of about
        // 9.22 × 10^18, so the running value * 10 + digit below cannot overflow. The cost is that
        // 19 or more characters are refused even when they are leading zeros.
        if (text.empty() || text.size() > 18) return why;
        int64_t value = 0;
        for (const char c : text) {
          // A sign, a space, a dot, a base prefix or any other non-digit anywhere refuses the
          // whole text.
          if (c < '0' || c > '9') return why;
          value = value * 10 + (c - '0');
        }
        // The range test comes after the digits are read: with whole_number(1, 1024), "0" is
        // refused and "0100" is read as 100 and accepted.
        if (value < low || value > high) return why;
        // The option then converts this rewritten text, for example "0100" as "100", never the
        // text as typed.
        text = std::to_string(value);
        return std::string();
      },
      "", "whole number");
}

// The entries of the banks whose elements decode takes (those that store
// ADPCM).
int adpcm_bank_entries() {
  // The largest entry count among formats whose stores() says they keep ADPCM; 0 when none does.
  // It is computed when decode's options are added, not when one is parsed.
  int entries = 0;
  for (const bankkit::BankFormat* format : bankkit::bank_formats()) {
    if (format->stores(bankkit::adpcm_encoding())) entries = std::max(entries, format->entries());
  }
  return entries;
}

// The option of the commands that read banks for a PPS driver's slower mode.
void add_half_rate(CLI::App* sub, bankkit::ReadOptions& read) {
  // Binds to the ReadOptions of whichever command passes its own, so info, unpack, show and
  // convert each keep a separate half_rate.
  sub->add_flag("--half-rate", read.half_rate,
                "PPS banks: the rates of the driver's slower mode, half of those the tone bytes "
                "give");
}

// Adds info, binding its options to line.info; run_info later reads only that field of the command
// line.
void add_info(CLI::App& app, const char* name, CommandLine& line) {
  bankkit::InfoCommand& command = line.info;
  CLI::App* sub = app.add_subcommand(
      name, "Show the format, size and tone table of each bank, and every problem found");
  // A positional vector: it takes every remaining word, and required() makes at least one bank a
  // usage error otherwise.
  sub->add_option("BANK", command.banks, "Bank files (the format is told from the content)")
      ->required()
      ->type_name("FILE");
  sub->add_flag("--json", command.json, "Print one JSON document instead of text");
  // capture_default_str puts ppc_rate's value at this moment into --help, so its default must be
  // in place before this call; the whole_number transform limits --rate to 1 to 10000000.
  sub->add_option(
         "--rate", command.ppc_rate,
         "Rate in Hz for P86 and PPC durations (default: " + bankkit::default_rates_text() + ")")
      ->transform(whole_number(1, 10000000))
      ->type_name("HZ")
      ->capture_default_str();
  add_half_rate(sub, command.read);
  sub->footer(
      "A PPS bank, which has no magic, is told by its name (.pps) or by a table that makes\n"
      "sense of the file.\n"
      "Exit status: 0 when every bank was read and has no problem, 1 otherwise, 2 a usage error.");
}

// Adds unpack; its --force writes into the shared settings, not into UnpackCommand.
void add_unpack(CLI::App& app, const char* name, CommandLine& line) {
  bankkit::UnpackCommand& command = line.unpack;
  CLI::App* sub = app.add_subcommand(
      name, "Write every tone of a bank to a file, with a list that relinks the bank");
  sub->add_option("BANK", command.bank, "The bank to take apart")->required()->type_name("FILE");
  sub->add_option("-o,--output", command.output,
                  "Directory to write into, made by the run (default: beside the bank, its "
                  "name with the last dot made an underscore: drums.pzi into drums_pzi)")
      ->type_name("DIR");
  sub->add_flag("--force", line.settings.force, "Replace files that exist");
  // The --wav option is kept so that --rate below can depend on it.
  CLI::Option* wav = sub->add_flag(
      "--wav", command.wav,
      "Also write a .wav to listen to beside each P86 slot (8-bit), PPC and PVI element and "
      "PPS drum (decoded, 16-bit)");
  // needs(wav): --rate given without --wav is a usage error, since the rate only applies to the
  // .wav files.
  sub->add_option("--rate", command.rate,
                  "Their rate in Hz (default: " + bankkit::default_rates_text() + ")")
      ->transform(whole_number(1, 10000000))
      ->type_name("HZ")
      ->needs(wav);
  add_half_rate(sub, command.read);
  sub->footer(
      "PZI tones become 8-bit mono WAVE files (a tone of 0 bytes a .ppi file), P86 slots\n"
      ".pc8 files, PPC elements .adp files; the list relinks them with zarnotek link\n"
      "(P86: link, then pzi2p86) or zarnotek linkppc in the output directory. PVI elements\n"
      "become .adp files and PPS drums .ssg files (their 4-bit levels as they are); no\n"
      "linker takes those formats, so there is no list. The manifest beside them builds the\n"
      "bank again with bankkit build. The .wav files of --wav are for listening only.\n"
      "Exit status: 0 written, 1 failure (nothing written), 2 a usage error.");
}

void add_encode(CLI::App& app, const char* name, CommandLine& line) {
  bankkit::EncodeCommand& command = line.encode;
  command.search = formats::kDefaultSearch;  // before its option: --help shows it
  CLI::App* sub = app.add_subcommand(
      name, "Encode an audio file as the banks' raw ADPCM (mono, resampled to the rate)");
  sub->add_option("INPUT", command.input,
                  "WAVE (any PCM or float depth), AIFF, FLAC, Ogg: any file libsndfile reads")
      ->required()
      ->type_name("FILE");
  sub->add_option("OUTPUT", command.output, "The raw ADPCM file to write (.adp)")
      ->required()
      ->type_name("FILE");
  // The help shows command.rate's value at this call; given values must be 1000 to 1000000.
  sub->add_option("--rate", command.rate, "Sample rate in Hz of the ADPCM (1000 to 1000000)")
      ->transform(whole_number(1000, 1000000))
      ->type_name("HZ")
      ->capture_default_str();
  // The width's upper bound comes from formats::kMaxSearch, the same constant the footer below
  // prints.
  sub->add_option("--search", command.search,
                  "Width of the encoder's search: 1 is a single path; wider is better and "
                  "slower, in proportion")
      ->transform(whole_number(1, formats::kMaxSearch))
      ->type_name("N")
      ->capture_default_str();
  sub->add_flag("--force", line.settings.force, "Replace a file that exists");
  sub->footer(
      "Channels are mixed to mono (their mean), and the audio is resampled with libsoxr\n"
      "when its rate differs. Prints the duration, the samples, the bytes written and the\n"
      "SNR of the ADPCM's decode against the (resampled) input; for an input whose peak\n"
      "is below -60 dBFS it prints no SNR but a warning that says why. --search takes 1 to " +
      std::to_string(formats::kMaxSearch) +
      ".\n"
      "Exit status: 0 written, 1 failure (nothing written), 2 a usage error.");
}

void add_decode(CLI::App& app, const char* name, CommandLine& line) {
  bankkit::DecodeCommand& command = line.decode;
  CLI::App* sub = app.add_subcommand(
      name, "Decode raw ADPCM, or an element of a PPC or PVI bank, to a 16-bit mono WAVE file");
  sub->add_option("INPUT", command.input, "Raw ADPCM, or a PPC or PVI bank with --element")
      ->required()
      ->type_name("FILE");
  sub->add_option("OUTPUT", command.output, "The WAVE file to write")
      ->required()
      ->type_name("FILE");
  // Elements run from 0 to one less than the largest ADPCM bank's entries; with no such format the
  // range would be 0 to -1, and no element would be accepted.
  sub->add_option("--element", command.element, "The element of the bank to decode")
      ->transform(whole_number(0, adpcm_bank_entries() - 1))
      ->type_name("N");
  // No captured default here: the help builds its own default text from default_rate_for on the
  // ADPCM encoding.
  sub->add_option("--rate", command.rate,
                  fmt::format("Sample rate in Hz of the WAVE file (default: a PVI bank's own, "
                              "else {})",
                              bankkit::default_rate_for(bankkit::adpcm_encoding())))
      ->transform(whole_number(1, 10000000))
      ->type_name("HZ");
  // With --raw the content checks that the footer describes are skipped, and the bytes are decoded
  // as ADPCM.
  sub->add_flag("--raw", command.raw,
                "Take the file's bytes as raw ADPCM, whatever they hold (a WAVE file, a bank)");
  sub->add_flag("--force", line.settings.force, "Replace a file that exists");
  sub->footer(
      "A PPC or PVI bank is told from raw ADPCM by its magic, not its name. An element\n"
      "that runs past the end of the file is decoded up to that end, with a warning. A WAVE\n"
      "or other RIFF file, a PZI or a P86 bank is refused unless --raw is given.\n"
      "Exit status: 0 written, 1 failure (nothing written), 2 a usage error.");
}

// Declared ahead because add_show, defined before it, uses it.
CLI::Option* add_format_option(CLI::App& sub, std::string& format, const std::string& what);

void add_show(CLI::App& app, const char* name, CommandLine& line) {
  bankkit::ShowCommand& command = line.show;
  CLI::App* sub = app.add_subcommand(
      name, "Write a bank as one HTML page: its facts, problems, waveforms and players");
  sub->add_option("BANK", command.bank,
                  "The bank to show, or a manifest or folder: the bank build would make of it")
      ->required()
      ->type_name("BANK|MANIFEST|DIR");
  sub->add_option("-o,--output", command.output,
                  "The page to write (default: the bank's, manifest's or folder's name with "
                  ".html, beside it)")
      ->type_name("PAGE");
  sub->add_option(
         "--rate", command.rate,
         "Playback rate in Hz of P86 and PPC banks (default: " + bankkit::default_rates_text() +
             "; the other banks give their rates); a folder's tones' rate")
      ->transform(whole_number(1, 10000000))
      ->type_name("HZ");
  // The description set by add_format_option ends with the output-extension default. It is
  // replaced here with the same prefix and the format names alone, since show needs a format only
  // for a folder.
  add_format_option(*sub, command.format, "A folder's bank format (required for one): ")
      ->description("A folder's bank format (required for one): " + bankkit::format_names(" or "));
  add_half_rate(sub, command.read);
  sub->add_flag("--force", line.settings.force, "Replace files that exist");
  sub->footer(
      "The page needs no network: waveforms are inline SVG, and the players' WAVE files\n"
      "are embedded up to 16 MiB in all; above that they go into a folder beside the page\n"
      "(its name without .html, with _audio). A PZI tone's loop is shaded in its\n"
      "waveform, and a second player plays the tone with its loop four times in a row.\n"
      "A tone below 3000 Hz, which browsers do not play, gets a note in place of a player.\n"
      "A manifest or folder is shown as the bank build would make of it, and no bank is\n"
      "written: per tone, player A plays the source (mono, its gain applied) at its rate,\n"
      "player B the tone as stored, decoded, at the rate the bank plays it; the part of\n"
      "the source the tone leaves out is shaded, and its bytes are a bar against the\n"
      "most a bank of the format holds.\n"
      "Exit status: 0 written, 1 failure (nothing written), 2 a usage error.");
}

// The options build and convert share.
CLI::Option* add_format_option(CLI::App& sub, std::string& format, const std::string& what) {
  // A check rather than a transform: the name stays as typed, and it is accepted only when
  // find_bank_format returns a format. Otherwise the error lists every format's name.
  return sub
      .add_option("--format", format,
                  what + bankkit::format_names(" or ") + " (default: from the output's extension)")
      ->check(CLI::Validator(
          [](std::string& name) {
            return bankkit::find_bank_format(name) != nullptr
                       ? std::string()
                       : "not a format: " + bankkit::format_names(" or ");
          },
          "", "format"))
      ->type_name("F");
}

void add_jobs_option(CLI::App& sub, int& jobs) {
  sub.add_option("-j,--jobs", jobs,
                 "Tones made at once (default: the number of processors); the bank is the same "
                 "for any number")
      ->transform(whole_number(1, 1024))
      ->type_name("N");
}

// Only a path is stored; the option carries no check of its own.
void add_manifest_out_option(CLI::App& sub, std::string& manifest_out) {
  sub.add_option("--manifest-out", manifest_out,
                 "Also write the manifest the bank was built from, ready to edit and build again")
      ->type_name("FILE");
}

// One line of a table of keys: the key, then what it is, wrapped under
// itself at the width of a terminal.
void add_key_line(std::string& text, std::string_view key, std::string_view what) {
  // Keys sit in a column 15 wide, and the text is wrapped so that each line stays within 80
  // columns.
  constexpr size_t kIndent = 15;
  constexpr size_t kWidth = 80;
  std::string row = "  " + std::string(key);
  // A key that leaves fewer than two spaces before column 15 goes on a line of its own. For
  // example, "  format" (8 characters) stays, padded to 15, while "  trim, trim_start, fade,
  // max_seconds" is written alone and its description starts on the next line.
  if (row.size() + 2 > kIndent) {
    text += row + "\n";
    row.clear();
  }
  // Pads the key to the column; after the clear above this makes a row of 15 spaces.
  row.resize(kIndent, ' ');
  const size_t start = row.size();
  std::istringstream words{std::string(what)};
  std::string word;
  bool first = true;
  while (words >> word) {
    // A word that would take the text past 65 columns after the indent starts a new line. The
    // first word of each line skips this test, so a word longer than 65 still gets a line of its
    // own instead of looping.
    if (!first && row.size() - start + word.size() + 1 > kWidth - kIndent) {
      text += row + "\n";
      row.assign(kIndent, ' ');
      first = true;
    }
    if (!first) row += ' ';
    row += word;
    first = false;
  }
  // The last row is always written; with an empty `what` it is the padded key alone.
  text += row + "\n";
}

// The formats for which `holds` is true, as "PZI and P86".
template <typename Holds>
std::string formats_where(Holds holds) {
  // Names come in the order of bank_formats(), the same table the help's other lists are built
  // from.
  std::vector<std::string> names;
  for (const bankkit::BankFormat* format : bankkit::bank_formats()) {
    if (holds(*format)) names.emplace_back(format->name());
  }
  return bankkit::join_words(names, " and ");
}

// build --help's table of a manifest's keys: those of every bank, then
// each format's own, as the table of formats declares them.
std::string manifest_keys_help() {
  // The per-format qualifiers below ("PZI and P86: ...") are computed from the format table, so
  // the help follows whatever the table declares.
  const std::string rated =
      formats_where([](const bankkit::BankFormat& format) { return format.keeps_tone_rates(); });
  const std::string dithered = formats_where(
      [](const bankkit::BankFormat& format) { return format.encoding().takes_dither; });
  const std::string searched = formats_where(
      [](const bankkit::BankFormat& format) { return format.encoding().takes_search; });
  std::string text =
      "A manifest is TOML, its paths relative to its own folder (man bankkit, section\n"
      "MANIFEST, shows one). A key that does not apply to the format is refused.\n"
      "The bank's keys:\n";
  add_key_line(text, "format",
               bankkit::format_names(" or ") + " (default: from the output's extension)");
  add_key_line(text, "output", "the bank to write (-o replaces it)");
  add_key_line(text, "rate",
               "Hz the tones are made at (default: " +
                   bankkit::default_rates_text(bankkit::RatesOf::AllFormats) + ")");
  add_key_line(text, "dither", dithered + ": \"none\" (the default) or \"triangular\"");
  add_key_line(text, "search",
               searched + ": the ADPCM encoder's width (default: " +
                   std::to_string(formats::kDefaultSearch) + ")");
  add_key_line(text, "trim", "dBFS: cuts each tone's tail after its last sample at or above it");
  add_key_line(text, "trim_start", "true: the same level cuts the start too");
  add_key_line(text, "fade", "seconds of fade-out ending at the cut");
  add_key_line(text, "max_seconds", "the longest a tone is kept, in seconds");
  // Each format's own bank keys follow the shared ones, prefixed with the format's name; a key
  // that two formats declare is listed twice, once for each.
  for (const bankkit::BankFormat* format : bankkit::bank_formats()) {
    for (const bankkit::FormatKey& key : format->bank_keys()) {
      add_key_line(text, key.name, fmt::format("{}: {}", format->name(), key.help));
    }
  }
  text += "Each [[tone]]'s keys:\n";
  add_key_line(text, "number", "the tone's number (required)");
  add_key_line(text, "file",
               "an audio file (anything libsndfile reads), or a raw .pc8, .ppi or .adp file");
  add_key_line(text, "bank, tone", "instead of a file: tone N of an existing bank");
  add_key_line(text, "from_rate", "Hz that bank's tone is at, when the bank keeps no rate");
  add_key_line(text, "rate", rated + ": this tone's own rate");
  add_key_line(text, "loop",
               rated +
                   ": { start = N, end = N }, the first and last looped sample; or "
                   "\"source\", the file's own loop");
  add_key_line(text, "gain", "dB");
  add_key_line(text, "normalize", "the peak in dBFS the tone is scaled to (not with gain)");
  add_key_line(text, "trim, trim_start, fade, max_seconds", "the bank's, for this tone alone");
  // Tone keys are handled the same way as bank keys: shared ones first, then each format's,
  // labelled with the format.
  for (const bankkit::BankFormat* format : bankkit::bank_formats()) {
    for (const bankkit::FormatKey& key : format->tone_keys()) {
      add_key_line(text, key.name, fmt::format("{}: {}", format->name(), key.help));
    }
  }
  return text;
}

// The check of a decimal option that may have a sign and a fraction
// ("-60", "0.05"), from `low` to `high`; no exponent, no spaces.
CLI::Validator decimal_number(double low, double high) {
  // Used as a check, not a transform: the text is only tested, never rewritten.
  return CLI::Validator(
      [low, high](std::string& text) {
        const std::string why = fmt::format("'{}' is not a number from {} to {}", text, low, high);
        // Only a minus sign may lead; "+5" fails at the digit test below.
        size_t at = text.starts_with('-') ? 1 : 0;
        const size_t digits = text.find_first_not_of("0123456789", at);
        // No digit right after the optional sign refuses the text: "", "-", ".5" and "-.5" all
        // fail. The 24-character cap also bounds the magnitude that stod can meet.
        if (digits == at || text.size() > 24) return why;
        if (digits != std::string::npos) {
          // Past the integer part, only a dot followed by at least one digit and nothing but
          // digits is allowed: "0.05" passes, while "1." and "1.2.3" fail.
          if (text[digits] != '.' || digits + 1 == text.size() ||
              text.find_first_not_of("0123456789", digits + 1) != std::string::npos) {
            return why;
          }
        }
        // The text has passed the shape test and is at most 24 characters, so stod converts it
        // without a format error; "-0" reads as -0.0, which compares equal to 0.
        const double value = std::stod(text);
        return value >= low && value <= high ? std::string() : why;
      },
      "", "number");
}

// How 8-bit tones are rounded, for build of a folder and for convert.
void add_dither_option(CLI::App& sub, std::optional<bankkit::Dither>& dither) {
  // The function runs only when --dither is given, so the optional stays empty when the option is
  // absent; the check runs before the function does.
  sub.add_option_function<std::string>(
         "--dither",
         [&dither](const std::string& name) {
           // Any name other than "none" means Triangular; the IsMember check lets only
           // "triangular" reach that branch.
           dither = name == "none" ? bankkit::Dither::None : bankkit::Dither::Triangular;
         },
         "PZI and P86: none (default) or triangular, reducing to 8 bits")
      ->check(CLI::IsMember({"triangular", "none"}).description(""))
      ->type_name("D");
}

// What build of a folder makes every tone with (a manifest has keys for them).
void add_folder_settings(CLI::App& sub, bankkit::BuildCommand& command) {
  // Each real option fills its optional only when given, leaving it empty otherwise;
  // decimal_number checks the text before CLI11 converts it to a double.
  const auto real = [&sub](const char* name, std::optional<double>& into, double low, double high,
                           const char* type, const std::string& help) {
    sub.add_option_function<double>(
           name, [&into](const double& value) { into = value; }, help)
        ->check(decimal_number(low, high))
        ->type_name(type);
  };
  real("--gain", command.gain_db, -120, 120, "DB", "A folder's tones made this many dB louder");
  // The upper bound of 0 makes any positive peak level a usage error.
  real("--normalize", command.normalize_dbfs, -120, 0, "DBFS",
       "A folder's tones each made to peak at this level (0 or less)");
  real("--trim", command.trim_dbfs, -120, 0, "DBFS",
       "Cut each tone after its last sample that reaches this peak (e.g. -60)");
  sub.add_flag("--trim-start", command.trim_start, "With --trim, cut each tone's start too");
  real("--fade", command.fade_seconds, 0, 60, "S", "Fade each tone out over its last S seconds");
  // The lower bound is 0.001, so zero seconds is refused here while --fade accepts 0.
  real("--max-seconds", command.max_seconds, 0.001, 3600, "S",
       "Keep at most S seconds of each tone");
  add_dither_option(sub, command.dither);
}

// Adds build. Its footer starts with the manifest key table, and --rate is limited to 65535 Hz,
// unlike the 10000000 of info, show and decode.
void add_build(CLI::App& app, const char* name, CommandLine& line) {
  bankkit::BuildCommand& command = line.build;
  CLI::App* sub =
      app.add_subcommand(name, "Make a " + bankkit::format_names(" or ") +
                                   " bank from a manifest, or from a folder of audio files");
  sub->add_option("MANIFEST", command.input,
                  "The manifest (TOML), or a folder whose audio files become the tones")
      ->required()
      ->type_name("FILE|DIR");
  sub->add_option("-o,--output", command.output,
                  "The bank to write (a manifest: instead of its 'output'; a folder: required)")
      ->type_name("BANK");
  add_jobs_option(*sub, line.settings.jobs);
  sub->add_flag("--force", line.settings.force, "Replace files that exist");
  add_format_option(*sub, command.format, "A folder's bank format: ");
  sub->add_option("--rate", command.rate,
                  "A folder's tones' rate in Hz (default: " +
                      bankkit::default_rates_text(bankkit::RatesOf::AllFormats) + ")")
      ->transform(whole_number(1, 65535))
      ->type_name("HZ");
  add_manifest_out_option(*sub, command.manifest_out);
  add_folder_settings(*sub, command);
  // With --plan the sources are still read; only the making and writing are left out, as the
  // flag's help says.
  sub->add_flag("--plan", command.plan,
                "Only say what the bank would hold: each tone's bytes and share of the limit "
                "(the sources are read, nothing is made or written)");
  sub->footer(manifest_keys_help() +
              "A folder gives every file that build reads (not those in folders inside it, nor\n"
              "hidden ones) in the byte order of their names; a name that begins with digits\n"
              "(\"03 snare.wav\") takes that tone number, the others the lowest free ones.\n"
              "Every problem of the manifest and its sources is named before anything is made.\n"
              "Exit status: 0 written (--plan: the bank fits), 1 failure (nothing written; but a\n"
              "bank too large still writes --manifest-out, to edit), 2 a usage error.");
}

// Adds convert. Its rate, from-rate and search options are set through functions, so each field is
// assigned only when its option appears on the command line.
void add_convert(CLI::App& app, const char* name, CommandLine& line) {
  bankkit::ConvertCommand& command = line.convert;
  CLI::App* sub = app.add_subcommand(
      name, "Make a bank of one format into a bank of another, tone N to tone N");
  sub->add_option("IN", command.input, "The bank to convert (the format is told from the content)")
      ->required()
      ->type_name("BANK");
  sub->add_option("OUT", command.output, "The bank to write")->required()->type_name("BANK");
  add_format_option(*sub, command.format, "The bank's format: ");
  // The uint32_t conversion happens after whole_number has limited the text to 1 to 65535, so the
  // value always fits.
  sub->add_option_function<uint32_t>(
         "--rate", [&command](const uint32_t& rate) { command.rate = rate; },
         "The rate in Hz tones are made at (default: " + bankkit::default_rates_text() +
             "; PZI tones keep their own; a PVI bank's rate is the nearest it plays; a PPS "
             "drum's the nearest its tone byte gives)")
      ->transform(whole_number(1, 65535))
      ->type_name("HZ");
  sub->add_option_function<uint32_t>(
         "--from-rate", [&command](const uint32_t& rate) { command.from_rate = rate; },
         "The rate in Hz that P86 slots and PPC elements are taken to be at (default: " +
             bankkit::default_rates_text() + ")")
      ->transform(whole_number(1, 65535))
      ->type_name("HZ");
  sub->add_option_function<int>(
         "--search", [&command](const int& search) { command.search = search; },
         "PPC and PVI: width of the ADPCM encoder's search (default: " +
             std::to_string(formats::kDefaultSearch) + ")")
      ->transform(whole_number(1, formats::kMaxSearch))
      ->type_name("N");
  // --dither, --half-rate, --jobs and --force are the same helpers build and the reading commands
  // use, bound here to convert's fields and the shared settings.
  add_dither_option(*sub, command.dither);
  add_half_rate(sub, command.read);
  add_jobs_option(*sub, line.settings.jobs);
  sub->add_flag("--force", line.settings.force, "Replace files that exist");
  add_manifest_out_option(*sub, command.manifest_out);
  sub->footer(
      "PZI, PVI and PPS tones are read at their own rates, P86 slots and PPC elements at\n"
      "--from-rate. Into PZI each tone keeps its rate and loop unless --rate is given (then\n"
      "every tone is resampled to it, its loop with it); into the other formats every tone\n"
      "is made at --rate, and loops are dropped; without --rate, a PVI bank's tones keep\n"
      "its rate into P86 or PPC, and a PVI bank takes the rate of the tones it is made from.\n"
      "Tones already stored as the target stores them pass as they are (ADPCM between PPC\n"
      "and PVI).\n"
      "Exit status: 0 written, 1 failure (nothing written), 2 a usage error.");
}

// Adds check; it reads lists only and binds no --force.
void add_check(CLI::App& app, const char* name, CommandLine& line) {
  bankkit::CheckCommand& command = line.check;
  CLI::App* sub = app.add_subcommand(
      name, "Read list files as their linker would, and report what would fail or mislead");
  sub->add_option("LIST", command.lists, "List files for zarnotek link, linkppc or felskaro link")
      ->required()
      ->type_name("FILE");
  // The linker kind must be one of the three names; left unset, it is told from the content.
  sub->add_option("--for", command.kind,
                  "The linker: link (zarnotek link), linkppc (zarnotek linkppc) or flink "
                  "(felskaro link); default: from the content")
      ->check(CLI::IsMember({"link", "linkppc", "flink"}).description(""))
      ->type_name("KIND");
  sub->add_flag("--json", command.json, "Print one JSON document instead of text");
  sub->footer(
      "Each finding gives the list's file and line (lines of the file, counted from 1),\n"
      "and its likely cause in brackets when one shows. A linker stops at the first\n"
      "thing it refuses; check reads on, notes where it stops and marks what it never\n"
      "reaches \"[after the linker stops]\".\n"
      "The files a list names are looked up from the current directory, as the linker\n"
      "does; they are read, never written.\n"
      "Exit status: 0 nothing found, 1 something found (or a list unreadable), 2 a usage\n"
      "error (also a list whose linker cannot be told from its content).");
}

// A command of bankkit: its name, what adds it to the app with its options
// and help (the options fill the command line), and what runs it with what
// the command line was filled with.
struct Command {
  // The name also looks up the subcommand: help_command and run find the parsed one by it.
  const char* name;
  // Adds the subcommand with its options, binding them into the given CommandLine.
  void (*options)(CLI::App& app, const char* name, CommandLine& line);
  // Runs the command with the filled CommandLine and returns the process status.
  int (*run)(const CommandLine& line);
};

// Every command, in the order --help lists them: making banks first, then
// looking into them, then their ADPCM alone.
constexpr Command kCommands[] = {
    {"build", add_build,
     [](const CommandLine& line) { return bankkit::run_build(line.build, line.settings); }},
    {"convert", add_convert,
     [](const CommandLine& line) { return bankkit::run_convert(line.convert, line.settings); }},
    {"info", add_info, [](const CommandLine& line) { return bankkit::run_info(line.info); }},
    {"unpack", add_unpack,
     [](const CommandLine& line) { return bankkit::run_unpack(line.unpack, line.settings); }},
    {"show", add_show,
     [](const CommandLine& line) { return bankkit::run_show(line.show, line.settings); }},
    {"check", add_check, [](const CommandLine& line) { return bankkit::run_check(line.check); }},
    {"encode", add_encode,
     [](const CommandLine& line) { return bankkit::run_encode(line.encode, line.settings); }},
    {"decode", add_decode,
     [](const CommandLine& line) { return bankkit::run_decode(line.decode, line.settings); }},
};

// A first word that is no option and no command: say so, rather than that
// a command is missing. True when it was one (after the message).
bool unknown_command(int argc, char** argv) {
  // The names are sorted, so the message lists the commands alphabetically, not in the order of
  // --help.
  std::vector<std::string> names;
  for (const Command& command : kCommands) names.emplace_back(command.name);
  std::sort(names.begin(), names.end());
  // Only the first word is judged. No word at all, an option first (--help, --version) or a known
  // command leaves everything to CLI11, and so does a wrong word that follows an option.
  if (argc < 2 || argv[1][0] == '-' ||
      std::find(names.begin(), names.end(), argv[1]) != names.end()) {
    return false;
  }
  // The message comes before parsing, so the user is told of the unknown word instead of CLI11's
  // report that a command is required.
  const std::string list = bankkit::join_words(names, " and ");
  bankkit::print_error(std::string("unknown command '") + argv[1] + "' (the commands are " + list +
                       "; see bankkit --help)");
  return true;
}

// The help that a usage error points to: that of the command the error was
// met in, or bankkit's own before a command is known.
std::string help_command(const CLI::App& app) {
  // After a failed parse, got_subcommand still tells which command, if any, had been reached, so
  // the hint names that command's help.
  for (const Command& command : kCommands) {
    if (app.got_subcommand(command.name)) return std::string("bankkit ") + command.name + " --help";
  }
  return "bankkit --help";
}

// Parses the command line into `line`: the status to end with when there
// is nothing to run (a usage error, or --help and --version, whose text is
// the output and must arrive); nothing when a command is to run.
std::optional<int> parse(CLI::App& app, int argc, char** argv) {
  // CLI11 signals --help and --version by throwing as well, with a Success exit code; those cases
  // are told apart below.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Any other exit code is a usage error: one line on standard error, with a pointer to the
    // relevant help.
    if (e.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success)) {
      bankkit::print_error(trimmed(e.what()) + " (see " + help_command(app) + ")");
      return bankkit::kExitUsage;
    }
    // Both of app.exit's streams are the same buffer, so the help or version text goes out
    // entirely through write_stdout, whose errors main handles.
    std::ostringstream text;
    app.exit(e, text, text);
    bankkit::write_stdout(text.str());
    return bankkit::kExitOk;
  }
  return std::nullopt;
}

// Builds the app, adds every command, parses and runs the one given; file_mode comes from main.
int run(int argc, char** argv, mode_t file_mode) {
  const std::string about = fmt::format(
      "Builds {} sample banks from ordinary audio\n"
      "files (WAVE of any depth, FLAC, AIFF, Ogg; stereo, any rate), and converts banks\n"
      "from one format to another. It also reads banks and reports what they hold and\n"
      "every problem, takes them apart into files that build the same bank again, shows\n"
      "a bank as a page to look at and listen to, checks the linkers' list files, and\n"
      "encodes and decodes the banks' ADPCM.",
      bankkit::format_names(" and "));
  // The program name given here is the one CLI11 prints in usage lines.
  CLI::App app{about, "bankkit"};
  app.set_version_flag("--version", std::string("bankkit ") + BANKKIT_VERSION,
                       "Print the version and exit");
  // Exactly one command: none, or a second one, is a usage error reported by parse.
  app.require_subcommand(1);
  app.footer(kFooter);

  CommandLine line;
  // Set before any command is added or run, so every command's run sees the mode main computed.
  line.settings.file_mode = file_mode;
  // Commands are added in the order of kCommands, which is the order --help lists them.
  for (const Command& command : kCommands) command.options(app, command.name, line);

  // Checked before parse, so an unknown first word ends the run with the usage status without
  // reaching CLI11.
  if (unknown_command(argc, argv)) return bankkit::kExitUsage;
  if (const std::optional<int> status = parse(app, argc, argv)) return *status;
  // The single command CLI11 allows is found by name and run; its status is the process's.
  for (const Command& command : kCommands) {
    if (app.got_subcommand(command.name)) return command.run(line);
  }
  return bankkit::kExitUsage;  // not reached: the app requires a command
}

}  // namespace

// The one place the process ends. Whatever escapes a command ends the run
// with status 1 and a message, never with a crash report: a command's files
// are put in place only when whole, so nothing partial is left.
int main(int argc, char** argv) {
  // Both setup calls come before run, so they are in place before any command reads or writes.
  tools::guard_standard_descriptors();
  tools::ignore_write_signals();
  // The mode of every new file, read here once: nothing below asks the
  // process for its mask again, and nothing else changes it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The permission bits new files get, for example 0666 & ~022 = 0644.
  const mode_t file_mode = 0666 & ~mask;
  // Everything a command throws is caught below, and every catch falls through to the failure
  // status.
  try {
    return run(argc, argv, file_mode);
  } catch (const bankkit::StdoutError& e) {
    // A reader that went away ends the run quietly.
    if (!e.reader_gone()) bankkit::print_error(e.failure().message());
  } catch (const std::bad_alloc&) {
    // A plain literal written directly, rather than a message assembled through print_error.
    bankkit::write_stderr("bankkit: error: out of memory\n");
  } catch (const std::exception& e) {
    bankkit::print_error(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    bankkit::print_error("unexpected failure");
  }
  // Reached only after one of the catches above; a StdoutError whose reader went away also ends
  // here, with status 1 and no message.
  return bankkit::kExitFailure;
}
