// Unit tests of the foundation: list lexing, loaders, the one output
// writer, the buffer registry, the number reading, and the test support's
// process runner.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "common/fileload.h"
#include "common/listlex.h"
#include "common/output_writer.h"
#include "support.h"
#include "tests/support/strict_source.h"
#include "zarnotek/buffer_registry.h"

using namespace testing_support;

namespace {

// A writable zero-terminated copy of a text.
struct Text {
  // The buffer holds the text plus a terminator, so lexers that write terminators into the text,
  // as split_fields does, can run on it.
  explicit Text(const std::string& s) : buf(s.begin(), s.end()) { buf.push_back('\0'); }
  char* at(size_t i) { return buf.data() + i; }
  std::vector<char> buf;
};

// In a\tb\r\nc the CR at index 3 becomes a terminator while the LF at index 4 stays. The returned
// pointer is index 5, the start of the next line, and the slot after the last field is null.
TEST(SplitFields, CrLfLineCutsAtCrAndKeepsLf) {
  Text t("a\tb\r\nc");
  tools::FieldTable table;
  char* next = tools::split_fields(t.at(0), table);
  const int count = table.count;
  EXPECT_EQ(next, t.at(5));
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(table.field[0], "a");
  EXPECT_STREQ(table.field[1], "b");
  EXPECT_EQ(t.buf[3], '\0');
  EXPECT_EQ(t.buf[4], '\n');
  EXPECT_EQ(table.field[2], nullptr);
}

// 1\t\tx\t gives four fields, two of them empty, because a trailing tab still opens a field. With
// no LF, the returned pointer is the terminator at index 5.
TEST(SplitFields, EmptyFieldsTrailingTabLastLineAndLoneCr) {
  Text t("1\t\tx\t");
  tools::FieldTable table;
  char* next = tools::split_fields(t.at(0), table);
  const int count = table.count;
  EXPECT_EQ(next, t.at(5));  // terminator
  EXPECT_EQ(count, 4);
  EXPECT_STREQ(table.field[1], "");
  EXPECT_STREQ(table.field[2], "x");
  EXPECT_STREQ(table.field[3], "");

  // A lone CR ends the last field: junk and more are never split out, and the next line still
  // begins after the LF.
  Text cr("a\tb\rjunk\tmore\nnext");
  next = tools::split_fields(cr.at(0), table);
  EXPECT_EQ(table.count, 2);
  EXPECT_STREQ(table.field[1], "b");
  EXPECT_STREQ(next, "next");
}

// Twenty tab-ended numbers give only 16 fields. Field 15 holds just 15, so the rest of the line is
// not piled into the last field.
TEST(SplitFields, MoreThanFifteenTabsCapsAtSixteen) {
  std::string line;
  for (int i = 0; i < 20; ++i) line += std::to_string(i) + "\t";
  Text t(line + "\n");
  tools::FieldTable table;
  tools::split_fields(t.at(0), table);
  EXPECT_EQ(table.count, 16);
  EXPECT_STREQ(table.field[15], "15");
}

// skip_line returns the position just past the next LF, or the terminator when no LF is left; a CR
// does not end the line.
TEST(SkipLine, StopsAfterLfOrAtTerminator) {
  Text t("ab\ncd\n");
  EXPECT_EQ(tools::skip_line(t.at(0)), t.at(3));
  EXPECT_EQ(tools::skip_line(t.at(2)), t.at(3));  // at an LF: the next position
  EXPECT_EQ(tools::skip_line(t.at(5)), t.at(6));  // last LF: the terminator
  EXPECT_EQ(tools::skip_line(t.at(6)), t.at(6));  // at the terminator: unchanged
  Text cr("a\rb\nc");
  EXPECT_EQ(tools::skip_line(cr.at(0)), cr.at(4));  // CR is ordinary here
}

// next_field(p, n) skips n tabs within the line. It returns null when the LF or the terminator
// comes first, and an empty field still yields a pointer with length 0.
TEST(NextField, FindsNthFieldOrNull) {
  Text t("12\tabcde\n");
  char* f = tools::next_field(t.at(0), 1);
  ASSERT_EQ(f, t.at(3));
  EXPECT_EQ(tools::field_length(f), 5);
  EXPECT_EQ(tools::next_field(t.at(0), 0), t.at(0));
  Text none("12\n\tx");
  EXPECT_EQ(tools::next_field(none.at(0), 1), nullptr);
  Text end("12");
  EXPECT_EQ(tools::next_field(end.at(0), 1), nullptr);
  Text empty("1\t\tx");
  char* e = tools::next_field(empty.at(0), 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(tools::field_length(e), 0);
}

// field_length counts up to the first tab, CR, LF or terminator.
TEST(FieldLength, StopsAtTabCrLfAndTerminator) {
  for (const char* s : {"\tx", "\rx", "\nx", ""}) EXPECT_EQ(tools::field_length(s), 0) << s;
  EXPECT_EQ(tools::field_length("abc\rd"), 3);
}

// Leading whitespace, a sign and leading zeros are accepted, and reading stops at the first
// non-digit. Text with no digits gives 0, and out-of-range values clamp to INT32_MAX or INT32_MIN.
TEST(ReadListNumber, StandardConversionClampedTo32Bits) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"", 0},
               {"abc", 0},
               {"  42", 42},
               {"+7", 7},
               {"-3x", -3},
               {"007", 7},
               {"12abc", 12},
               {"99999999999", INT32_MAX},
               {"-99999999999", INT32_MIN},
               {"\t 5", 5}};
  for (const auto& c : cases) EXPECT_EQ(tools::read_list_number(c.text), c.value) << c.text;
}

// probe_file_size reports the size and leaves the file open in the given InputFile. read_at
// returns only the bytes it could read: from offset 1 of a 3-byte file it gives 2 of the 4 asked,
// and at offset 3 it gives 0.
TEST(Loaders, MeasuredFilesStayOpenAndAreReadWhereUsed) {
  TempDir dir;
  dir.write("f", Bytes{1, 2, 3});
  tools::InputFile probed;
  EXPECT_EQ(tools::probe_file_size(dir.file("f").c_str(), probed), 3);
  EXPECT_TRUE(probed.is_open());
  tools::InputFile file;
  // The second argument is the tag that open_input puts into its error messages, as the E
  // [FELSKARO] line below shows.
  ASSERT_TRUE(tools::open_input(dir.file("f").c_str(), "FELSKARO", file));
  EXPECT_EQ(file.size(), 3);
  uint8_t b[4] = {};
  EXPECT_EQ(file.read_at(1, b, 4), 2);  // short at the end, never past it
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(file.read_at(3, b, 1), 0);
}

// An empty file opens with size 0. A missing file makes open_input print an error naming the path
// and fail, makes probe_file_size return −1, and makes load_text_file fail without printing
// anything.
TEST(Loaders, EmptyAndMissingFiles) {
  TempDir dir;
  dir.write("empty", Bytes{});
  tools::InputFile file;
  ASSERT_TRUE(tools::open_input(dir.file("empty").c_str(), "FELSKARO", file));
  EXPECT_EQ(file.size(), 0);
  EXPECT_EQ(tools::probe_file_size(dir.file("empty").c_str(), file), 0);

  const std::string missing = dir.file("missing");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(tools::open_input(missing.c_str(), "FELSKARO", file));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "E [FELSKARO] Error, input file not found. [" + missing + "]\n");
  EXPECT_EQ(tools::probe_file_size(missing.c_str(), file), -1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(tools::load_text_file(missing.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A directory fails open_input with a read error and leaves the file closed, but open_measured
// accepts it.
TEST(Loaders, DirectoryIsAReadErrorButCanBeMeasured) {
  TempDir dir;
  tools::InputFile file;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(tools::open_input(dir.path().c_str(), "ZARNOTEK", file));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "E [ZARNOTEK] File read error.\n");
  EXPECT_FALSE(file.is_open());
  EXPECT_TRUE(tools::open_measured(dir.path().c_str(), "ZARNOTEK", file));
}

// Opening a FIFO that has no writer returns with size 0 rather than waiting for one.
TEST(Loaders, FifoDoesNotHang) {
  TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  tools::InputFile file;
  ASSERT_TRUE(tools::open_input(fifo.c_str(), "FELSKARO", file));
  EXPECT_EQ(file.size(), 0);
  EXPECT_EQ(tools::probe_file_size(fifo.c_str(), file), 0);
}

// Each CRLF becomes LF and a lone CR is kept, so the 8 bytes shrink to 6. The buffer past the text
// stays zero up to index 9, the original size plus 2.
TEST(LoadTextFile, CrLfBecomesLfAndSubstituteEndsText) {
  TempDir dir;
  dir.write("crlf", std::string("a\r\nb\rc\r\n"));
  auto loaded = tools::load_text_file(dir.file("crlf").c_str());
  ASSERT_TRUE(loaded);
  const char* text = loaded->data();
  EXPECT_EQ(std::string(text), "a\nb\rc\n");
  // the tail beyond the shorter text, up to size + 2, is zero
  for (int i = 6; i < 10; ++i) EXPECT_EQ(text[i], '\0') << i;

  // A 0x1A byte ends the text: what follows it is not kept, and the bytes after the end are zero.
  dir.write("sub", std::string("ab\x1a"
                               "cd"));
  loaded = tools::load_text_file(dir.file("sub").c_str());
  ASSERT_TRUE(loaded);
  text = loaded->data();
  EXPECT_EQ(std::string(text), "ab");
  EXPECT_EQ(text[3], '\0');
  EXPECT_EQ(text[4], '\0');

  // An empty file still loads, as a buffer of 2 zero bytes.
  dir.write("empty", std::string());
  loaded = tools::load_text_file(dir.file("empty").c_str());
  ASSERT_TRUE(loaded);
  text = loaded->data();
  EXPECT_EQ(loaded->size(), 2u);
  EXPECT_EQ(text[0], '\0');
}

// Writes `text` as the whole output of `out` (one piece of bytes).
bool write_text(tools::OutputWriter& out, const std::string& text) {
  // The writer receives the text's bytes only, with no terminator.
  return out.write_bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Returns the permission bits, set-id and sticky bits included, so modes can be compared exactly.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// While open, the writer keeps its output in a hidden temporary file beside the target. Leaving
// scope without committing, or calling abandon, removes that file and leaves the old one
// untouched. commit replaces the file and keeps its 0640 mode.
TEST(OutputWriter, ReplacesWholeOnCommitAndLeavesTheOldFileOtherwise) {
  TempDir dir;
  dir.write("bank", std::string("old"));
  ::chmod(dir.file("bank").c_str(), 0640);
  {
    tools::OutputWriter out;
    ASSERT_TRUE(out.open(dir.file("bank")));
    ASSERT_TRUE(write_text(out, "partial"));
    EXPECT_EQ(dir.listing().size(), 2u);  // the hidden temporary file beside it
  }                                       // dropped uncommitted
  EXPECT_EQ(dir.read("bank"), text_bytes("old"));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"bank"});
  {
    tools::OutputWriter out;
    ASSERT_TRUE(out.open(dir.file("bank")));
    ASSERT_TRUE(write_text(out, "given up"));
    out.abandon();
    EXPECT_FALSE(out.is_open());
  }
  EXPECT_EQ(dir.read("bank"), text_bytes("old"));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"bank"});

  tools::OutputWriter out;
  ASSERT_TRUE(out.open(dir.file("bank")));
  ASSERT_TRUE(write_text(out, "new"));
  // size counts the bytes written so far.
  EXPECT_EQ(out.size(), 3);
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(dir.read("bank"), text_bytes("new"));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"bank"});
  EXPECT_EQ(mode_of(dir.file("bank")), 0640u);  // a replaced file keeps its permission bits
}

// The default console policy writes through a symlink to its target and leaves the link in place.
// A path in a missing directory fails open with ENOENT.
TEST(OutputWriter, ConsolePolicyFollowsLinksAndMissingDirectoriesFail) {
  TempDir dir;
  dir.write("target", std::string("old"));
  ASSERT_EQ(::symlink("target", dir.file("link").c_str()), 0);
  tools::OutputWriter out;
  ASSERT_TRUE(out.open(dir.file("link")));
  ASSERT_TRUE(write_text(out, "new"));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(dir.read("target"), text_bytes("new"));
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"link", "target"}));

  tools::OutputWriter nowhere;
  errno = 0;
  EXPECT_FALSE(nowhere.open(dir.file("no/such/bank")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(nowhere.is_open());
}

// The mask is set to 077 first. Console output is expected at 0600, and each strict policy at
// exactly the mode it names, whatever the mask would allow.
TEST(OutputWriter, NewFilesGetThePolicysMode) {
  TempDir dir;
  const mode_t mask = ::umask(077);  // the strict policy's mode holds whatever the mask
  struct Case {
    const char* name;
    tools::OutputPolicy policy;
    mode_t mode;
  };
  const Case cases[] = {
      {"console", tools::OutputPolicy::console(), 0600},
      {"strict", tools::OutputPolicy::strict(0644, false), 0644},
      {"strict group", tools::OutputPolicy::strict(0660, true), 0660},
  };
  // open_in names a file relative to this directory descriptor.
  const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::OutputWriter out(c.policy);
    // Policies that follow links open by path, and the others open by name inside dir_fd.
    ASSERT_TRUE(c.policy.follow_links ? out.open(dir.file(c.name)) : out.open_in(dir_fd, c.name));
    ASSERT_TRUE(write_text(out, c.name));
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(dir.read(c.name), text_bytes(c.name));
    EXPECT_EQ(mode_of(dir.file(c.name)), c.mode);
  }
  ::umask(mask);
  ::close(dir_fd);
}

// A strict writer made with false fails commit with EEXIST when the name appears after open; the
// other file survives and no temporary is left. Made with true, it may replace a name, and it
// replaces a symlink itself rather than its target. open_in refuses an empty name, a dot entry, or
// a name with a slash, with EINVAL.
TEST(OutputWriter, StrictPolicyRefusesANameThatAppearedAndNeverFollowsALink) {
  TempDir dir;
  const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  {
    tools::OutputWriter out(tools::OutputPolicy::strict(0644, false));
    ASSERT_TRUE(out.open_in(dir_fd, "tone.wav"));
    ASSERT_TRUE(write_text(out, "ours"));
    dir.write("tone.wav", std::string("someone else's"));  // appears meanwhile
    errno = 0;
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(dir.read("tone.wav"), text_bytes("someone else's"));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"tone.wav"});

  // Replacing is allowed: the link itself is replaced, never its target.
  dir.write("target", std::string("kept"));
  ASSERT_EQ(::symlink("target", dir.file("link").c_str()), 0);
  tools::OutputWriter out(tools::OutputPolicy::strict(0644, true));
  ASSERT_TRUE(out.open_in(dir_fd, "link"));
  ASSERT_TRUE(write_text(out, "new"));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(dir.read("target"), text_bytes("kept"));
  EXPECT_EQ(dir.read("link"), text_bytes("new"));
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A name is one component.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    tools::OutputWriter refused(tools::OutputPolicy::strict(0644, true));
    errno = 0;
    EXPECT_FALSE(refused.open_in(dir_fd, bad)) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  ::close(dir_fd);
}

TEST(OutputWriter, AdjacentRangesOfOneSourceGoOutAsOneCopy) {
  TempDir dir;
  const Bytes data = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x80, 0xFF, 0x7F};
  // The callback given to source fails the test whenever StrictSource calls it, while the callback
  // of other, which sees only the first 4 bytes, does nothing.
  const testing_support::StrictSource source(
      data.data(), data.size(), [](int64_t offset, int64_t count, int64_t size) {
        ADD_FAILURE() << "read of " << count << " bytes at " << offset << " of " << size;
      });
  const testing_support::StrictSource other(data.data(), 4, [](int64_t, int64_t, int64_t) {});
  using tools::OutputPiece;
  // Pieces that copy adjacent ranges of one source with the same kind form a single run. write
  // calls its callback once per run with the run's first piece, giving labels 0, 3, 4 and 5. The
  // empty last piece continues a run and starts none.
  const std::vector<OutputPiece> pieces = {
      OutputPiece::copy(source, 0, 3, 0),
      OutputPiece::copy(source, 3, 4, 1),       // continues the first: one run
      OutputPiece::of_bytes({0xAA, 0xBB}, 2),   // bytes end the run
      OutputPiece::copy(source, 7, 2, 3),       // a new run
      OutputPiece::copy(other, 0, 1, 4),        // another source: a new run
      OutputPiece::resigned(source, 9, 3, 5),   // another kind: a new run
      OutputPiece::resigned(source, 12, 0, 6),  // no bytes, continuing
  };
  std::vector<int> runs;
  tools::OutputWriter out;
  ASSERT_TRUE(out.open(dir.file("joined")));
  const tools::PieceFailure failure = out.write(pieces, [&](const OutputPiece& first) {
    runs.push_back(first.label);
    return true;
  });
  EXPECT_FALSE(failure);
  EXPECT_EQ(runs, (std::vector<int>{0, 3, 4, 5}));
  ASSERT_TRUE(out.commit());
  // resigned flips the top bit of each byte, so 0x80, 0xFF, 0x7F come out as 0x00, 0x7F, 0xFF,
  // after the 0x00 copied from other.
  EXPECT_EQ(dir.read("joined"), (Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xAA, 0xBB, 0x07,
                                       0x08, 0x00, 0x00, 0x7F, 0xFF}));

  // A source shorter than its piece stops the writing there.
  const std::vector<OutputPiece> past_end = {OutputPiece::copy(other, 2, 5, 7)};
  tools::OutputWriter short_out;
  ASSERT_TRUE(short_out.open(dir.file("short")));
  // other holds 4 bytes, so asking for 5 from offset 2 gets only 2. The failure names piece 0, the
  // 2 bytes delivered and the 5 wanted.
  const tools::PieceFailure stopped = short_out.write(past_end);
  EXPECT_EQ(stopped.kind, tools::PieceFailure::Kind::ShortSource);
  EXPECT_EQ(stopped.piece, 0u);
  EXPECT_EQ(stopped.delivered, 2);
  EXPECT_EQ(stopped.wanted, 5);
  // A refusal by the caller stops it before the run.
  const tools::PieceFailure refused =
      short_out.write(pieces, [](const OutputPiece&) { return false; });
  // The refused run is the first one, pieces 0 and 1, so wanted is 3 + 4 = 7.
  EXPECT_EQ(refused.kind, tools::PieceFailure::Kind::Refused);
  EXPECT_EQ(refused.piece, 0u);
  EXPECT_EQ(refused.wanted, 7);
  // Abandoning the failed writer leaves only the committed file in the directory.
  short_out.abandon();
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"joined"});
}

// The test support's process runner: each option reaches the program.
TEST(ProcessRunner, HandsTheProgramWhatTheOptionsSay) {
  TempDir dir;
  int pipe_fds[2];
  // The write end is close-on-exec, yet listing it in descriptors makes it reach the program as
  // descriptor 3.
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  struct Case {
    const char* script;
    RunOptions options;
    std::string out;
  };
  // Each case checks one option. Input containing a NUL byte arrives on standard input, and env
  // sets ONE while a bare HOME leaves HOME unset. A umask of 027 prints as 0027, a 256 MiB memory
  // limit shows as 262144 KiB, and a 1 MiB file size limit as 2048 blocks of 512 bytes. The
  // program runs in the given directory.
  const std::vector<Case> cases = {
      {"cat", {.input = std::string("in\0put\n", 7)}, std::string("in\0put\n", 7)},
      {"printf '%s|%s' \"$ONE\" \"${HOME-none}\"", {.env = {"ONE=1", "HOME"}}, "1|none"},
      {"umask", {.umask = 027}, "0027\n"},
      {"ulimit -v", {.memory_limit = 256 << 20}, "262144\n"},  // KiB
      {"ulimit -f", {.file_size_limit = 1 << 20}, "2048\n"},   // 512-byte blocks
      {"echo to-3 >&3; pwd", {.descriptors = {pipe_fds[1]}}, dir.path().string() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const RunResult r = run_program("/bin/sh", {"-c", c.script}, dir.path(), c.options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  ::close(pipe_fds[1]);
  char buf[16] = {};
  // With the parent's write end closed, the pipe yields the 5 bytes the program wrote to
  // descriptor 3.
  EXPECT_EQ(::read(pipe_fds[0], buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "to-3\n");
  ::close(pipe_fds[0]);
}

// With own_group set, the runner ends the whole process group, so a background sleep that holds
// the output open does not keep the run waiting. When the one-second limit ends a hung program,
// its status is 1000 plus the signal number, here 1000 + SIGKILL.
TEST(ProcessRunner, EndsHelpersOfItsOwnGroupAndAProgramThatHangs) {
  TempDir dir;
  // A helper left behind holds the output open: the group ends with the
  // program. The limit only guards against a hang here.
  const RunResult left = run_program("/bin/sh", {"-c", "sleep 600 & echo started"}, dir.path(),
                                     {.own_group = true, .time_limit_seconds = 300});
  EXPECT_FALSE(left.timed_out);
  EXPECT_EQ(left.status, 0);
  EXPECT_EQ(left.out, "started\n");
  // A program that never ends is ended by the limit, its helpers with it.
  const RunResult hung = run_program("/bin/sh", {"-c", "sleep 600 & echo waiting; wait"},
                                     dir.path(), {.own_group = true, .time_limit_seconds = 1});
  EXPECT_TRUE(hung.timed_out);
  EXPECT_EQ(hung.status, 1000 + SIGKILL);
  EXPECT_EQ(hung.out, "waiting\n");
}

// output_key gives the same key for two spellings of one path, whether or not the file exists yet,
// and different keys for different names.
TEST(OutputKey, SameFileUnderTwoNames) {
  TempDir dir;
  dir.write("old", std::string("x"));
  EXPECT_EQ(tools::output_key(dir.file("old")), tools::output_key(dir.path().string() + "/./old"));
  EXPECT_EQ(tools::output_key(dir.file("new")), tools::output_key(dir.path().string() + "/./new"));
  EXPECT_NE(tools::output_key(dir.file("new")), tools::output_key(dir.file("other")));
}

// release reports 67 after 65 allocations that succeeded, one note_load and one refused request
// for −2 bytes, and reports 0 on the next call. The buffers that apmalloc hands out come zeroed.
TEST(BufferRegistry, ReleaseCountsBuffersLoadsAndTheTable) {
  zarnotek::BufferRegistry registry;
  EXPECT_EQ(registry.release(), 0);  // nothing recorded: nothing to report
  for (int i = 0; i < 64; ++i) ASSERT_NE(registry.apmalloc(8), nullptr);
  registry.note_load();
  auto* zeroed = static_cast<uint8_t*>(registry.apmalloc(4));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[3], 0);
  EXPECT_EQ(registry.apmalloc(-2), nullptr);
  EXPECT_EQ(registry.release(), 67);
  EXPECT_EQ(registry.release(), 0);
}
}  // namespace
