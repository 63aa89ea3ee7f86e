// The node file: its path, the bytes Store writes, and what the reader takes.

#include <algorithm>
#include <string>
#include <vector>

#include "ornavel.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using NodeFile = CleanState;

// The whole table as Store writes it, stored into a fresh directory.
std::string TableAsFile() {
  TempDir dir;
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::Store();
  return ReadBytes(dir.file());
}

TEST_F(NodeFile, StoreWritesEveryEntryInKeyOrderWithCrLf) {
  TempDir dir;
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("b", "2");
  Ornavel::AddNode("A", "1");
  Ornavel::AddNode("a", "3");
  Ornavel::AddNode("", "empty id");
  Ornavel::AddNode("k", "");
  Ornavel::AddNode(" s ", " x = y ");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()),
            "=empty id\r\n"
            " s = x = y \r\n"
            "A=1\r\n"
            "a=3\r\n"
            "b=2\r\n"
            "k=\r\n");
}

TEST_F(NodeFile, StoreOfAnEmptyTableEmptiesTheFile) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  Ornavel::OpenCreate(dir.str().c_str());
  char old[] = "old";
  Ornavel::RemoveNode(old);
  Ornavel::Store();
  EXPECT_TRUE(fs::exists(dir.file()));
  EXPECT_EQ(ReadBytes(dir.file()), "");
}

TEST_F(NodeFile, ReaderTakesHandWrittenFiles) {
  const struct {
    const char* name;
    std::string bytes;
    std::string table;  // as Store would write it back
  } cases[] = {
      {"CR LF", "a=1\r\nb=2\r\n", "a=1\r\nb=2\r\n"},
      {"lone LF", "a=1\nb=2\n", "a=1\r\nb=2\r\n"},
      {"mixed line ends", "a=1\r\nb=2\nc=3\r\n", "a=1\r\nb=2\r\nc=3\r\n"},
      {"no final line break", "a=1\r\nk=abc", "a=1\r\nk=abc\r\n"},
      {"empty data", "k=\r\n", "k=\r\n"},
      {"empty data, last line", "k=", "k=\r\n"},
      {"empty identifier", "=v\n", "=v\r\n"},
      {"nothing trimmed", " k \t= v \n", " k \t= v \r\n"},
      {"first = splits", "a=b=c\n", "a=b=c\r\n"},
      {"lines without =", "\r\n\nno equals\r\nk=1\r\n   \r\n", "k=1\r\n"},
      {"later line wins", "k=1\r\nj=0\r\nk=2\r\n", "j=0\r\nk=2\r\n"},
      {"any order", "z=1\na=2\nm=3\n", "a=2\r\nm=3\r\nz=1\r\n"},
      {"0x1A ends the input", "a=1\r\nb=2\x1a\r\nc=3\r\n", "a=1\r\nb=2\r\n"},
      {"0x1A first", "\x1a" "a=1\r\n", ""},
      {"0x1A in the first block, lines a block later",
       "a=1\r\n\x1a" + std::string(1100000, 'f') + "\r\nlate=1\r\n", "a=1\r\n"},
      {"lone CR is data", "a=x\ry\r\nb=\r\r\n", "a=x\ry\r\nb=\r\r\n"},
      {"CR at the very end", "a=1\r", "a=1\r\r\n"},
      {"CR CR LF", "a=1\r\r\n", "a=1\r\r\n"},
      {"high bytes", "\xc3\xa9=\xff\x80\n", "\xc3\xa9=\xff\x80\r\n"},
      {"a line ends at a NUL", std::string("a=1\0junk\nb\0=2\nc=3\n", 18), "a=1\r\nc=3\r\n"},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    Ornavel::Clean();
    TempDir dir;
    WriteBytes(dir.file(), c.bytes);
    Ornavel::OpenCreate(dir.str().c_str());
    EXPECT_EQ(TableAsFile(), c.table) << c.name;
    EXPECT_EQ(ReadBytes(dir.file()), c.bytes) << c.name << ": loading changed the file";
  }
}

TEST_F(NodeFile, LoadMergesIntoTheTable) {
  TempDir dir;
  WriteBytes(dir.file(), "k=9\r\ny=2\r\n");
  Ornavel::AddNode("x", "1");
  Ornavel::AddNode("k", "0");
  Ornavel::OpenCreate(dir.str().c_str());
  EXPECT_EQ(TableAsFile(), "k=9\r\nx=1\r\ny=2\r\n");

  // LoadNodes merges the same file once more.
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("k", "changed");
  Ornavel::AddNode("w", "kept");
  Ornavel::LoadNodes();
  EXPECT_EQ(DataOf("k"), "9");
  EXPECT_EQ(DataOf("w"), "kept");
}

TEST_F(NodeFile, LongEntriesAndLongPathsComeBackWhole) {
  // Far beyond any line buffer, and a directory path beyond 1024 characters.
  TempDir top;
  fs::path deep = top.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(200, static_cast<char>('a' + i));
  fs::create_directories(deep);
  ASSERT_GT(deep.string().size(), 1200u);

  const std::string long_id(600, 'I');
  std::string long_data(100000, 'd');
  long_data[50000] = '=';
  Ornavel::OpenCreate(deep.string().c_str());
  Ornavel::AddNode(long_id.c_str(), long_data.c_str());
  Ornavel::AddNode("short", "1");
  Ornavel::Close();
  EXPECT_EQ(Ornavel::HasNode("short"), 0);
  EXPECT_TRUE(ReadBytes(deep / "dispid.dat") == long_id + "=" + long_data + "\r\nshort=1\r\n");

  Ornavel::LoadNodes();
  char out[601];
  ASSERT_EQ(Ornavel::HasDisp(long_data.c_str(), out), 1);
  EXPECT_EQ(std::string(out), long_id);
  EXPECT_EQ(DataOf("short"), "1");
}

// Many lines of a few bytes each: the writer's buffers fill with the most
// line breaks per byte, each of them growing to CR LF on the way to disk.
TEST_F(NodeFile, ManyVeryShortLinesComeBackWhole) {
  static constexpr char kDigits[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr int kCount = 200000;
  std::string expected;
  std::vector<std::string> ids;
  for (int i = 0; i < kCount; ++i) {
    std::string id = {kDigits[i / 3844], kDigits[i / 62 % 62], kDigits[i % 62]};
    if (i % 2 == 0) id.insert(0, "+");  // three or four characters, empty data
    ids.push_back(id);
  }
  std::vector<std::string> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& id : sorted) expected += id + "=\r\n";

  TempDir dir;
  Ornavel::OpenCreate(dir.str().c_str());
  for (const std::string& id : ids) Ornavel::AddNode(id.c_str(), "");
  Ornavel::Close();
  EXPECT_TRUE(ReadBytes(dir.file()) == expected) << "the file differs";
  Ornavel::LoadNodes();
  for (const std::string& id : {ids.front(), ids[kCount / 2 + 1], ids.back()}) {
    EXPECT_EQ(DataOf(id), "") << id;
  }
  EXPECT_EQ(Ornavel::HasNode("+zzz"), 0);
}

TEST_F(NodeFile, FormatCharactersDoNotSurviveTheFile) {
  TempDir dir;
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("a=b", "c");
  Ornavel::AddNode("k", "x\ny=z");
  Ornavel::AddNode("m", "cr\rkept");
  Ornavel::Close();
  EXPECT_EQ(ReadBytes(dir.file()), "a=b=c\r\nk=x\r\ny=z\r\nm=cr\rkept\r\n");
  Ornavel::LoadNodes();
  EXPECT_EQ(TableAsFile(), "a=b=c\r\nk=x\r\nm=cr\rkept\r\ny=z\r\n");
  EXPECT_EQ(DataOf("a"), "b=c");
  EXPECT_EQ(DataOf("k"), "x");
  EXPECT_EQ(DataOf("y"), "z");

  // A 0x1A in data ends the next load there.
  Ornavel::Clean();
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::Clean();
  Ornavel::AddNode("a", "1");
  Ornavel::AddNode("b", "x\x1ay");
  Ornavel::AddNode("c", "3");
  Ornavel::Close();
  Ornavel::LoadNodes();
  EXPECT_EQ(TableAsFile(), "a=1\r\nb=x\r\n");
}

TEST_F(NodeFile, OpenCreateRemembersAPathWhoseFileDoesNotExistYet) {
  TempDir dir;
  const fs::path later = dir.path() / "later";
  Ornavel::OpenCreate(later.string().c_str());
  Ornavel::AddNode("k", "v");
  Ornavel::Store();  // the directory does not exist yet: nothing is written
  EXPECT_FALSE(fs::exists(later));
  fs::create_directory(later);
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(later / "dispid.dat"), "k=v\r\n");
}

TEST_F(NodeFile, OpenCreateWithNoDirectoryKeepsThePath) {
  TempDir dir;
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::OpenCreate("");
  Ornavel::OpenCreate(nullptr);
  Ornavel::AddNode("k", "v");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "k=v\r\n");
}

TEST_F(NodeFile, PathIsTheDirectoryAsGiven) {
  TempDir dir;
  // A trailing separator is kept, and the doubled one still names the file.
  Ornavel::OpenCreate((dir.str() + kSeparator).c_str());
  Ornavel::AddNode("k", "v");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "k=v\r\n");

  // A relative directory stays relative: each access resolves it anew.
  const fs::path previous = fs::current_path();
  fs::create_directories(dir.path() / "one" / "sub");
  fs::create_directories(dir.path() / "two" / "sub");
  fs::current_path(dir.path() / "one");
  Ornavel::OpenCreate("sub");
  fs::current_path(dir.path() / "two");
  Ornavel::Store();
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(dir.path() / "one" / "sub" / "dispid.dat"));
  EXPECT_EQ(ReadBytes(dir.path() / "two" / "sub" / "dispid.dat"), "k=v\r\n");
}

TEST_F(NodeFile, APathThatIsADirectoryIsNeitherReadNorWritten) {
  TempDir dir;
  fs::create_directory(dir.file());
  Ornavel::AddNode("k", "v");
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::Close();
  EXPECT_TRUE(fs::is_directory(dir.file()));
  EXPECT_EQ(Ornavel::HasNode("k"), 0);
}

// A load that finds nothing there, no file or no directory on the way to it
// (a path through a regular file), was cut by nothing: Store writes the
// table there once it can.
TEST_F(NodeFile, ALoadThatFindsNoFileLeavesTheFileFreeToBeWritten) {
  TempDir dir;
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::LoadNodes();
  Ornavel::AddNode("k", "v");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "k=v\r\n");

  const fs::path file = dir.path() / "afile";
  WriteBytes(file, "");
  Ornavel::OpenCreate((file / "x").string().c_str());
  Ornavel::LoadNodes();
  fs::remove(file);
  fs::create_directories(file / "x");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(file / "x" / "dispid.dat"), "k=v\r\n");
}

// OpenCreate starts afresh: after a load cut by an error, another
// directory's file is free to be written, and so is the same one once
// nothing that could not be read is there any more.
TEST_F(NodeFile, OpenCreateEndsACutLoad) {
  TempDir a, b;
  fs::create_directory(a.file());  // there, and it cannot be read as a file
  Ornavel::OpenCreate(a.str().c_str());
  Ornavel::OpenCreate(b.str().c_str());
  Ornavel::AddNode("k", "v");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(b.file()), "k=v\r\n");

  Ornavel::OpenCreate(a.str().c_str());
  fs::remove(a.file());
  Ornavel::OpenCreate(a.str().c_str());
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(a.file()), "k=v\r\n");
}

TEST_F(NodeFile, CloseEmptiesTheTableEvenWhenNothingIsWritten) {
  TempDir dir;
  const fs::path gone = dir.path() / "gone";
  fs::create_directory(gone);
  Ornavel::OpenCreate(gone.string().c_str());
  fs::remove(gone);
  Ornavel::AddNode("k", "v");
  Ornavel::AssignStream("k", 1);
  Ornavel::Close();
  EXPECT_EQ(Ornavel::HasNode("k"), 0);
  EXPECT_FALSE(fs::exists(gone));
  char out[4];
  EXPECT_EQ(Ornavel::GetStreamId("OUTLET STREAM", 0, "v", out), 1);  // lists stay
}

TEST_F(NodeFile, ConstructingAnObjectDiscardsLoadedEntriesButNotTheFile) {
  TempDir dir;
  WriteBytes(dir.file(), "k=v\r\n");
  Ornavel::OpenCreate(dir.str().c_str());
  ASSERT_EQ(Ornavel::HasNode("k"), 1);
  Ornavel discard;
  EXPECT_EQ(Ornavel::HasNode("k"), 0);
  EXPECT_EQ(ReadBytes(dir.file()), "k=v\r\n");
  Ornavel::AddNode("n", "new");
  Ornavel::Clean();  // the path stays through Clean
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "");
}

TEST_F(NodeFile, OpenCreateForSeveralDirectoriesMergesThemAll) {
  TempDir first, second;
  WriteBytes(first.file(), "a=1\r\n");
  WriteBytes(second.file(), "b=2\r\n");
  Ornavel::OpenCreate(first.str().c_str());
  Ornavel::OpenCreate(second.str().c_str());
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(first.file()), "a=1\r\n");
  EXPECT_EQ(ReadBytes(second.file()), "a=1\r\nb=2\r\n");
}

// Relies on the fresh process that CTest gives each test: no path is set yet.
TEST_F(NodeFile, BeforeAnyOpenCreateNothingIsReadOrWritten) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  Ornavel::AddNode("k", "v");
  Ornavel::LoadNodes();
  Ornavel::Store();
  Ornavel::Close();
  fs::current_path(previous);
  EXPECT_EQ(Ornavel::HasNode("k"), 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace ornavel_test
