// Unit tests of the foundation: list lexing, loaders, the buffer registry,
// the PPC format and the number reading.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstring>
#include <string>

#include "common/fileload.h"
#include "common/listlex.h"
#include "common/output_file.h"
#include "support.h"
#include "zarnotek/buffer_registry.h"

using namespace testing_support;

namespace {

// A writable zero-terminated copy of a text.
struct Text {
  explicit Text(const std::string& s) : buf(s.begin(), s.end()) { buf.push_back('\0'); }
  char* at(size_t i) { return buf.data() + i; }
  std::vector<char> buf;
};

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

  Text cr("a\tb\rjunk\tmore\nnext");
  next = tools::split_fields(cr.at(0), table);
  EXPECT_EQ(table.count, 2);
  EXPECT_STREQ(table.field[1], "b");
  EXPECT_STREQ(next, "next");
}

TEST(SplitFields, MoreThanFifteenTabsCapsAtSixteen) {
  std::string line;
  for (int i = 0; i < 20; ++i) line += std::to_string(i) + "\t";
  Text t(line + "\n");
  tools::FieldTable table;
  tools::split_fields(t.at(0), table);
  EXPECT_EQ(table.count, 16);
  EXPECT_STREQ(table.field[15], "15");
}

TEST(SkipLine, StopsAfterLfOrAtTerminator) {
  Text t("ab\ncd\n");
  EXPECT_EQ(tools::skip_line(t.at(0)), t.at(3));
  EXPECT_EQ(tools::skip_line(t.at(2)), t.at(3));  // at an LF: the next position
  EXPECT_EQ(tools::skip_line(t.at(5)), t.at(6));  // last LF: the terminator
  EXPECT_EQ(tools::skip_line(t.at(6)), t.at(6));  // at the terminator: unchanged
  Text cr("a\rb\nc");
  EXPECT_EQ(tools::skip_line(cr.at(0)), cr.at(4));  // CR is ordinary here
}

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

TEST(FieldLength, StopsAtTabCrLfAndTerminator) {
  for (const char* s : {"\tx", "\rx", "\nx", ""}) EXPECT_EQ(tools::field_length(s), 0) << s;
  EXPECT_EQ(tools::field_length("abc\rd"), 3);
}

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

TEST(Loaders, MeasuredFilesStayOpenAndAreReadWhereUsed) {
  TempDir dir;
  dir.write("f", Bytes{1, 2, 3});
  tools::InputFile probed;
  EXPECT_EQ(tools::probe_file_size(dir.file("f").c_str(), probed), 3);
  EXPECT_TRUE(probed.is_open());
  tools::InputFile file;
  ASSERT_TRUE(tools::open_input(dir.file("f").c_str(), "FELSKARO", file));
  EXPECT_EQ(file.size(), 3);
  uint8_t b[4] = {};
  EXPECT_EQ(file.read_at(1, b, 4), 2);  // short at the end, never past it
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(file.read_at(3, b, 1), 0);
}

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

TEST(Loaders, DirectoryIsAReadErrorButCanBeMeasured) {
  TempDir dir;
  tools::InputFile file;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(tools::open_input(dir.path().c_str(), "ZARNOTEK", file));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "E [ZARNOTEK] File read error.\n");
  EXPECT_FALSE(file.is_open());
  EXPECT_TRUE(tools::open_measured(dir.path().c_str(), "ZARNOTEK", file));
}

TEST(Loaders, FifoDoesNotHang) {
  TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  tools::InputFile file;
  ASSERT_TRUE(tools::open_input(fifo.c_str(), "FELSKARO", file));
  EXPECT_EQ(file.size(), 0);
  EXPECT_EQ(tools::probe_file_size(fifo.c_str(), file), 0);
}

TEST(LoadTextFile, CrLfBecomesLfAndSubstituteEndsText) {
  TempDir dir;
  dir.write("crlf", std::string("a\r\nb\rc\r\n"));
  auto loaded = tools::load_text_file(dir.file("crlf").c_str());
  ASSERT_TRUE(loaded);
  const char* text = loaded->data();
  EXPECT_EQ(std::string(text), "a\nb\rc\n");
  // the tail beyond the shorter text, up to size + 2, is zero
  for (int i = 6; i < 10; ++i) EXPECT_EQ(text[i], '\0') << i;

  dir.write("sub", std::string("ab\x1a"
                               "cd"));
  loaded = tools::load_text_file(dir.file("sub").c_str());
  ASSERT_TRUE(loaded);
  text = loaded->data();
  EXPECT_EQ(std::string(text), "ab");
  EXPECT_EQ(text[3], '\0');
  EXPECT_EQ(text[4], '\0');

  dir.write("empty", std::string());
  loaded = tools::load_text_file(dir.file("empty").c_str());
  ASSERT_TRUE(loaded);
  text = loaded->data();
  EXPECT_EQ(loaded->size(), 2u);
  EXPECT_EQ(text[0], '\0');
}

TEST(ReplacingFile, ReplacesWholeOnCommitAndLeavesTheOldFileOtherwise) {
  TempDir dir;
  dir.write("bank", std::string("old"));
  ::chmod(dir.file("bank").c_str(), 0640);
  {
    tools::ReplacingFile out;
    ASSERT_TRUE(out.open(dir.file("bank")));
    ASSERT_TRUE(tools::write_all(out.fd(), reinterpret_cast<const uint8_t*>("partial"), 7));
    EXPECT_EQ(dir.listing().size(), 2u);  // the hidden temporary file beside it
  }                                       // abandoned
  EXPECT_EQ(dir.read("bank"), text_bytes("old"));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"bank"});

  tools::ReplacingFile out;
  ASSERT_TRUE(out.open(dir.file("bank")));
  ASSERT_TRUE(tools::write_all(out.fd(), reinterpret_cast<const uint8_t*>("new"), 3));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(dir.read("bank"), text_bytes("new"));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"bank"});
  struct stat st;
  ASSERT_EQ(::stat(dir.file("bank").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // a replaced file keeps its permission bits
}

TEST(ReplacingFile, LinksAreFollowedAndMissingDirectoriesFail) {
  TempDir dir;
  dir.write("target", std::string("old"));
  ASSERT_EQ(::symlink("target", dir.file("link").c_str()), 0);
  tools::ReplacingFile out;
  ASSERT_TRUE(out.open(dir.file("link")));
  ASSERT_TRUE(tools::write_all(out.fd(), reinterpret_cast<const uint8_t*>("new"), 3));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(dir.read("target"), text_bytes("new"));
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  tools::ReplacingFile nowhere;
  EXPECT_FALSE(nowhere.open(dir.file("no/such/bank")));
}

TEST(OutputKey, SameFileUnderTwoNames) {
  TempDir dir;
  dir.write("old", std::string("x"));
  EXPECT_EQ(tools::output_key(dir.file("old")), tools::output_key(dir.path().string() + "/./old"));
  EXPECT_EQ(tools::output_key(dir.file("new")), tools::output_key(dir.path().string() + "/./new"));
  EXPECT_NE(tools::output_key(dir.file("new")), tools::output_key(dir.file("other")));
}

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
