// bankkit: reads the suite's banks (PZI, P86, PPC), reports what they hold
// and what is wrong with them, and takes them apart into files and a list
// that our linkers turn back into the same bank.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "bankkit/commands.h"
#include "common/output_file.h"
#include "formats/adpcm.h"

#ifndef BANKKIT_VERSION
#error "BANKKIT_VERSION comes from the build"
#endif

namespace {

// Shown under the top-level help after the command list; it ends without a newline, as the other
// footers do.
constexpr const char* kFooter = R"(Examples:
  bankkit info drums.pzi lead.pzi      what the banks hold, and every problem
  bankkit info --json drums.ppc        the same as one JSON document
  bankkit unpack drums.pzi             tones and list into drums/
  bankkit show drums.pzi               drums.pzi.html: look at the tones, play them
  bankkit encode voice.flac voice.adp  a sample as the banks' ADPCM, at 16000 Hz
  bankkit decode drums.ppc --element 5 snare.wav
                                       an element of a PPC bank, to listen to
  cd drums && zarnotek link drums.lxi  the same bank again, byte for byte

Exit status: 0 success, 1 failure (also a bank with problems, for info),
2 a usage error.)";

// Strips only trailing newlines and spaces, so that " (see bankkit --help)" can follow a CLI11
// message on the same line: "The following argument was not expected: x\n" becomes "The following
// argument was not expected: x". Leading and inner whitespace stay, and an empty text stays empty.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Called first, before any option is parsed or any message is printed.
  tools::guard_standard_descriptors();

  CLI::App app{
      "Reads the sample banks of the suite (PZI, P86, PPC), reports what they hold\n"
      "and takes them apart into files that relink to the same bank; encodes audio as\n"
      "the banks' ADPCM and decodes it again.",
      "bankkit"};
  // The version text is built from BANKKIT_VERSION, which the #error above requires the build to
  // define.
  app.set_version_flag("--version", std::string("bankkit ") + BANKKIT_VERSION,
                       "Print the version and exit");
  // Exactly one command must be given: "bankkit" alone, or two commands, is a parse error and ends
  // with kExitUsage below.
  app.require_subcommand(1);
  app.footer(kFooter);

  // Each command's options are bound to the fields of a struct declared here. parse fills them,
  // and the run_ function of the chosen command reads them, so each struct must stay alive until
  // main returns.
  bankkit::InfoCommand info;
  CLI::App* info_app = app.add_subcommand(
      "info", "Show the format, size and tone table of each bank, and every problem found");
  info_app->add_option("BANK", info.banks, "Bank files (the format is told from the content)")
      ->required()
      ->type_name("FILE");
  info_app->add_flag("--json", info.json, "Print one JSON document instead of text");
  // capture_default_str shows the value that info.ppc_rate already holds as the default in the
  // help. The empty description keeps CLI11's range text out of the help.
  info_app->add_option("--rate", info.ppc_rate, "Sample rate in Hz for PPC durations")
      ->check(CLI::Range(1u, 10000000u).description(""))
      ->type_name("HZ")
      ->capture_default_str();
  info_app->footer(
      "Exit status: 0 when every bank was read and has no problem, 1 otherwise, 2 a usage error.");

  bankkit::UnpackCommand unpack;
  CLI::App* unpack_app = app.add_subcommand(
      "unpack", "Write every tone of a bank to a file, with a list that relinks the bank");
  unpack_app->add_option("BANK", unpack.bank, "The bank to take apart")
      ->required()
      ->type_name("FILE");
  unpack_app
      ->add_option("-o,--output", unpack.output,
                   "Directory to write into (default: the bank's name without its "
                   "extension, beside the bank)")
      ->type_name("DIR");
  unpack_app->add_flag("--force", unpack.force, "Replace files that exist");
  CLI::Option* unpack_wav = unpack_app->add_flag(
      "--wav", unpack.wav,
      "Also write a .wav to listen to beside each P86 slot (8-bit) and PPC element (decoded, "
      "16-bit)");
  // needs(unpack_wav) makes --rate without --wav a usage error, since the rate only applies to the
  // .wav files.
  unpack_app
      ->add_option("--rate", unpack.rate,
                   "Their rate in Hz (default: 16540 for P86, 16000 for PPC)")
      ->check(CLI::Range(1u, 10000000u).description(""))
      ->type_name("HZ")
      ->needs(unpack_wav);
  unpack_app->footer(
      "PZI tones become 8-bit mono WAVE files (a tone of 0 bytes a .ppi file), P86 slots\n"
      ".pc8 files, PPC elements .adp files; the list relinks them with zarnotek link\n"
      "(P86: link, then pzi2p86) or zarnotek linkppc in the output directory. The .wav\n"
      "files of --wav are for listening only: the list does not name them.\n"
      "Exit status: 0 written, 1 failure (nothing written), 2 a usage error.");

  bankkit::EncodeCommand encode;
  // Set before the option is added, so that capture_default_str shows kDefaultSearch in the help
  // and an omitted --search keeps it.
  encode.search = formats::kDefaultSearch;
  CLI::App* encode_app = app.add_subcommand(
      "encode", "Encode an audio file as the banks' raw ADPCM (mono, resampled to the rate)");
  encode_app
      ->add_option("INPUT", encode.input,
                   "WAVE (any PCM or float depth), AIFF, FLAC, Ogg: any file libsndfile reads")
      ->required()
      ->type_name("FILE");
  encode_app->add_option("OUTPUT", encode.output, "The raw ADPCM file to write (.adp)")
      ->required()
      ->type_name("FILE");
  encode_app->add_option("--rate", encode.rate, "Sample rate in Hz of the ADPCM (1000 to 1000000)")
      ->check(CLI::Range(1000u, 1000000u).description(""))
      ->type_name("HZ")
      ->capture_default_str();
  // The range text is hidden by the empty description, so the footer below states the bound 1 to
  // kMaxSearch itself, through std::to_string.
  encode_app
      ->add_option("--search", encode.search,
                   "Width of the encoder's search: 1 is a single path; wider is better and "
                   "slower, in proportion")
      ->check(CLI::Range(1, formats::kMaxSearch).description(""))
      ->type_name("N")
      ->capture_default_str();
  encode_app->add_flag("--force", encode.force, "Replace a file that exists");
  encode_app->footer(
      "Channels are mixed to mono (their mean), and the audio is resampled with libsoxr\n"
      "when its rate differs. Prints the duration, the samples, the bytes written and the\n"
      "SNR of the ADPCM's decode against the (resampled) input. --search takes 1 to " +
      std::to_string(formats::kMaxSearch) +
      ".\n"
      "Exit status: 0 written, 1 failure (nothing written), 2 a usage error.");

  bankkit::DecodeCommand decode;
  CLI::App* decode_app = app.add_subcommand(
      "decode", "Decode raw ADPCM, or an element of a PPC bank, to a 16-bit mono WAVE file");
  decode_app->add_option("INPUT", decode.input, "Raw ADPCM, or a PPC bank with --element")
      ->required()
      ->type_name("FILE");
  decode_app->add_option("OUTPUT", decode.output, "The WAVE file to write")
      ->required()
      ->type_name("FILE");
  // A negative element is refused while parsing, before decode runs.
  decode_app->add_option("--element", decode.element, "The element of a PPC bank to decode")
      ->check(CLI::NonNegativeNumber.description(""))
      ->type_name("N");
  decode_app->add_option("--rate", decode.rate, "Sample rate in Hz of the WAVE file")
      ->check(CLI::Range(1u, 10000000u).description(""))
      ->type_name("HZ")
      ->capture_default_str();
  decode_app->add_flag("--force", decode.force, "Replace a file that exists");
  decode_app->footer(
      "A PPC bank is told from raw ADPCM by its content (its magic), not its name. An element\n"
      "that runs past the end of the file is decoded up to that end, with a warning.\n"
      "Exit status: 0 written, 1 failure (nothing written), 2 a usage error.");

  bankkit::ShowCommand show;
  CLI::App* show_app = app.add_subcommand(
      "show", "Write a bank as one HTML page: its facts, problems, waveforms and players");
  show_app->add_option("BANK", show.bank, "The bank to show")->required()->type_name("FILE");
  show_app
      ->add_option("-o,--output", show.output,
                   "The page to write (default: the bank's name with .html, beside the bank)")
      ->type_name("PAGE");
  show_app
      ->add_option("--rate", show.rate,
                   "Playback rate in Hz of P86 and PPC banks (default: 16540 for P86, 16000 "
                   "for PPC; PZI tones have their own)")
      ->check(CLI::Range(1u, 10000000u).description(""))
      ->type_name("HZ");
  show_app->add_flag("--force", show.force, "Replace files that exist");
  show_app->footer(
      "The page needs no network: waveforms are inline SVG, and the players' WAVE files\n"
      "are embedded up to 16 MiB in all; above that they go into a folder beside the page\n"
      "(its name without .html, with _audio).\n"
      "Exit status: 0 written, 1 failure (nothing written), 2 a usage error.");

  // A first word that is no option and no command: say so, rather than
  // that a command is missing.
  std::vector<std::string> names;
  // The const view selects the overload of get_subcommands that takes a filter; nullptr gives no
  // filter, so every added command is listed.
  const CLI::App& commands = app;
  for (const CLI::App* command : commands.get_subcommands(nullptr)) {
    names.push_back(command->get_name());
  }
  std::sort(names.begin(), names.end());
  // Checked before parsing, so that an unknown first word reports itself rather than CLI11
  // reporting a missing command. A first word starting with '-' is left to the parser as an
  // option. An empty argument has '\0' as its first character, so it is reported as unknown
  // command ''.
  if (argc >= 2 && argv[1][0] != '-' &&
      std::find(names.begin(), names.end(), argv[1]) == names.end()) {
    std::string list;
    // Joins the sorted names into English: the first gets no separator, the last " and ", the
    // others ", ". With decode, encode, info, show and unpack this gives "decode, encode, info,
    // show and unpack". With a single name only that name appears.
    for (size_t i = 0; i < names.size(); ++i) {
      list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    bankkit::print_error(std::string("unknown command '") + argv[1] + "' (the commands are " +
                         list + "; see bankkit --help)");
    // An unknown command counts as a usage error, the same status as a parse error.
    return bankkit::kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version arrive as a ParseError whose exit code is Success. app.exit prints
    // their text and returns 0. Any other parse error is printed as one trimmed line and returns
    // kExitUsage.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    bankkit::print_error(trimmed(e.what()) + " (see bankkit --help)");
    return bankkit::kExitUsage;
  }
  // Because exactly one command was required, exactly one of these is parsed. unpack is the only
  // one left when the four checks fail, so it needs no test of its own.
  if (info_app->parsed()) return bankkit::run_info(info);
  if (show_app->parsed()) return bankkit::run_show(show);
  if (encode_app->parsed()) return bankkit::run_encode(encode);
  if (decode_app->parsed()) return bankkit::run_decode(decode);
  return bankkit::run_unpack(unpack);
}
