// What bankkit's commands share (opening an input, the table of a bank, the
// name of an output file, the format of an output) and how they word a
// failure, with the command line's dispatch: every command runs its own.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bankkit/program/commands.h"
#include "bankkit/program/single_output.h"
#include "support.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;

// file_message joins the failure's path and reason with ": ", and the second case expects that
// separator even when the path is empty, so the message then begins with ": " and the errno text
// follows.
TEST(BankkitProgram, AFailureAboutAFileNamesItAlsoWhenItsPathIsEmpty) {
  EXPECT_EQ(bankkit::file_message(bankkit::Failure{"drums.pzi", "not a regular file"}),
            "drums.pzi: not a regular file");
  EXPECT_EQ(bankkit::file_message(bankkit::Failure::system("", ENOENT)),
            std::string(": ") + std::strerror(ENOENT));
}

// open_bank is expected to accept a regular file and refuse the rest. A missing path keeps the
// path and ENOENT, a directory gets the EISDIR wording, and a device such as /dev/null, which
// exists and opens, gets "not a regular file".
TEST(BankkitProgram, OpensOnlyRegularFiles) {
  TempDir dir;
  // Only the four magic bytes are written, and open_bank is still expected to succeed on them.
  dir.write("bank.pzi", std::string("PZI1"));
  tools::InputFile file;
  EXPECT_TRUE(bankkit::open_bank(dir.file("bank.pzi"), file).ok());

  tools::InputFile missing;
  const bankkit::Status none = bankkit::open_bank(dir.file("none.pzi"), missing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.failure().what, dir.file("none.pzi"));
  EXPECT_EQ(none.failure().error, ENOENT);

  tools::InputFile folder;
  const bankkit::Status directory = bankkit::open_bank(dir.path().string(), folder);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.failure().why, std::strerror(EISDIR));
  // A refused directory must leave the InputFile closed, so nothing is left open after a failure.
  EXPECT_FALSE(folder.is_open());

  tools::InputFile device;
  const bankkit::Status null = bankkit::open_bank("/dev/null", device);
  ASSERT_FALSE(null.ok());
  EXPECT_EQ(bankkit::file_message(null.failure()), "/dev/null: not a regular file");
}

// A text file long enough to hold a table is still refused, and the reason names all five formats.
TEST(BankkitProgram, ReadsTheTableOnlyOfABank) {
  TempDir dir;
  dir.write("notes.txt", std::string("not a bank at all, but long enough to be one\n"));
  tools::InputFile file;
  const bankkit::Result<bankkit::BankReport> table =
      bankkit::read_bank_table(dir.file("notes.txt"), file);
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.failure().what, dir.file("notes.txt"));
  EXPECT_EQ(table.failure().why, "not a PZI, P86, PPC, PVI or PPS bank");
}

TEST(BankkitProgram, AnOutputFileIsNamed) {
  EXPECT_TRUE(bankkit::names_output_file("out/kit.ppc").ok());
  // Each path ends in a directory part: a trailing slash, ".", "..", or nothing at all.
  for (const std::string path : {"out/", "out/.", "..", ""}) {
    const bankkit::Status named = bankkit::names_output_file(path);
    ASSERT_FALSE(named.ok()) << path;
    // message() shows an empty path as '' so the sentence does not begin with a bare colon.
    EXPECT_EQ(named.failure().message(), (path.empty() ? std::string("''") : path) +
                                             ": names a directory; name the output file");
  }
}

TEST(BankkitProgram, TheOutputsFormatComesFromTheOptionOrTheName) {
  // Turns each result into the format's name or "error: " plus its message, so every case compares
  // one string.
  const auto format = [](const std::string& option, const std::string& output) {
    const bankkit::Result<const bankkit::BankFormat*> found =
        bankkit::output_format(option, output);
    return found ? std::string((*found)->name()) : "error: " + found.failure().message();
  };
  // With no option, the extension decides; ".bin" names no format, so in the next case the option
  // decides.
  EXPECT_EQ(format("", "kit.ppc"), "PPC");
  EXPECT_EQ(format("P86", "kit.bin"), "P86");
  EXPECT_EQ(format("PZI", "kit.pzi"), "PZI");
  // When the option and the name disagree, neither wins and the result is an error.
  EXPECT_EQ(format("PZI", "kit.ppc"),
            "error: --format says PZI but the output's name kit.ppc says PPC");
  EXPECT_EQ(format("", "kit.bin"),
            "error: kit.bin: no format: give --format (PZI, P86, PPC, PVI or PPS) or an output "
            "named for one");
}

// Every subcommand's --help exits 0, opens with its own first words and shows a "bankkit <name> "
// usage line, and a bare run fails with status 2.
TEST(BankkitProgram, EachCommandRunsItself) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"info", "Show the format"},    {"unpack", "Write every tone"}, {"encode", "Encode an audio"},
      {"decode", "Decode raw ADPCM"}, {"show", "Write a bank as"},    {"build", "Make a PZI"},
      {"convert", "Make a bank of"},  {"check", "Read list files"}};
  for (const auto& [name, help] : commands) {
    const RunResult r = testing_support::bankkit_run(dir, {name, "--help"});
    EXPECT_EQ(r.status, 0) << name;
    // rfind(help, 0) == 0 holds only when the output starts with help.
    EXPECT_EQ(r.out.rfind(help, 0), 0u) << name << ": " << r.out;
    EXPECT_NE(r.out.find("bankkit " + name + " "), std::string::npos) << name;
    // A usage error points to the command's own help, not to bankkit's.
    const RunResult bare = testing_support::bankkit_run(dir, {name});
    EXPECT_EQ(bare.status, 2) << name;
    EXPECT_TRUE(bare.err.ends_with(" (see bankkit " + name + " --help)\n")) << bare.err;
  }
  // Not one command for another: a missing input is each one's own error.
  const RunResult info = testing_support::bankkit_run(dir, {"info", ""});
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.err, std::string("bankkit: error: : ") + std::strerror(ENOENT) + "\n");
  // With --json, check reports the failure inside its JSON on standard output.
  const RunResult check =
      testing_support::bankkit_run(dir, {"check", "--json", "--for", "link", ""});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find(std::string("\"error\": \"") + std::strerror(ENOENT) + "\""),
            std::string::npos)
      << check.out;
  // An unknown command gets status 2 and the commands listed in alphabetical order.
  const RunResult unknown = testing_support::bankkit_run(dir, {"nosuch"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err,
            "bankkit: error: unknown command 'nosuch' (the commands are build, check, convert, "
            "decode, encode, info, show and unpack; see bankkit --help)\n");
}

// bankkit's help puts making banks first, and build's help lists every key
// a manifest takes: the common ones and each format's own, as its table
// declares them (a key added to a format shows up without a word of help
// written by hand).
TEST(BankkitProgram, HelpLeadsWithBuildAndBuildsHelpListsTheManifestKeys) {
  TempDir dir;
  const RunResult top = testing_support::bankkit_run(dir, {"--help"});
  ASSERT_EQ(top.status, 0);
  const size_t commands = top.out.find("Subcommands:\n");
  ASSERT_NE(commands, std::string::npos) << top.out;
  // The first line after "Subcommands:" must be build's: its position equals the index just past
  // that heading's newline.
  EXPECT_EQ(top.out.find("  build ", commands), top.out.find('\n', commands) + 1) << top.out;
  const size_t examples = top.out.find("Examples:\n");
  ASSERT_NE(examples, std::string::npos) << top.out;
  // The first example after "Examples:" must be a build command, found the same way.
  EXPECT_EQ(top.out.find("  bankkit build ", examples), top.out.find('\n', examples) + 1);

  const RunResult build = testing_support::bankkit_run(dir, {"build", "--help"});
  ASSERT_EQ(build.status, 0);
  // These are the keys every format shares; each format's own keys are added from its table below.
  std::vector<std::string> keys = {"format", "output", "rate",      "dither",      "search",
                                   "trim",   "fade",   "number",    "file",        "from_rate",
                                   "loop",   "gain",   "normalize", "max_seconds", "trim_start"};
  // Walking bank_formats() means a key added to any format's bank or tone table is checked with no
  // change here.
  for (const bankkit::BankFormat* format : bankkit::bank_formats()) {
    for (const bankkit::FormatKey& key : format->bank_keys()) keys.emplace_back(key.name);
    for (const bankkit::FormatKey& key : format->tone_keys()) keys.emplace_back(key.name);
  }
  for (const std::string& key : keys) {
    // A key leads its line, its text after it or, when it is long, below.
    const bool listed = build.out.find("\n  " + key + " ") != std::string::npos ||
                        build.out.find("\n  " + key + "\n") != std::string::npos;
    EXPECT_TRUE(listed) << key << "\n" << build.out;
  }
  EXPECT_NE(build.out.find("MANIFEST"), std::string::npos) << build.out;
}

}  // namespace
