// The tool's save of a table it read: refused where another program changed
// the file meanwhile, at every look up to the rename itself, with that
// program's file left as it left it and the words the tool says; and the
// old file that an exchange put beside the new one, removed or named.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "faults/io_faults.h"
#include "node_io.h"
#include "status.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using io_faults::Call;
using io_faults::Record;

const std::string kOld = "old=1\r\n";
const std::string kTheirs = "host=1\r\nhost2=2\r\nold=1\r\n";  // a host's save, 24 bytes

// Where to pause the tool's save: the position (from 1) of a call of a
// faultless save, or 0.
using Moment = std::function<long(const std::vector<Record>&)>;

Moment AtFirst(Call call) {
  return [call](const std::vector<Record>& calls) -> long {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].call == call) return static_cast<long>(i) + 1;
    }
    return 0;
  };
}

// The first look at the node file's name once the save has learned it.
long AtTheFirstLook(const std::vector<Record>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call == Call::kStat && calls[i].path == "dispid.dat") return static_cast<long>(i) + 1;
  }
  return 0;
}

// The tool's table of dir's node file, read as a change reads it, and
// tool=1 entered.
struct Read {
  ornavel::NodeTable table;
  ornavel::tool::Loaded loaded;
};

Read ReadAndChange(const TempDir& dir) {
  Read read;
  read.loaded = ornavel::tool::LoadTable(dir.file(), read.table, /*check=*/false, nullptr);
  read.table["tool"] = "1";
  return read;
}

// The message of the tool's save of what it read in dir, with act run at a
// moment of a faultless save (prepare makes the files afresh before each);
// "" where it saved.
std::string SaveWithAnActAt(const TempDir& dir, const std::function<void()>& prepare,
                            const Moment& moment, const std::function<void()>& act) {
  prepare();
  Read read = ReadAndChange(dir);
  io_faults::Arm(0);
  ornavel::tool::SaveTable(dir.file(), read.table, &read.loaded.identity);
  const long at = moment(io_faults::Disarm());
  EXPECT_GT(at, 0) << "no such moment in a save";
  prepare();
  read = ReadAndChange(dir);
  io_faults::Arm(0);
  io_faults::PauseAt(at, act);
  std::string message;
  try {
    ornavel::tool::SaveTable(dir.file(), read.table, &read.loaded.identity);
  } catch (const ornavel::tool::Failure& failure) {
    EXPECT_EQ(failure.status(), ornavel::tool::kFileError);
    message = failure.what();
  }
  io_faults::Disarm();
  return message;
}

// Writes bytes over the file at path in place, as a host's save does where
// the file has other names.
void WriteInPlace(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Wherever another program changes the file before the tool's save acts on
// it (at a look, at the reserve, at the exchange, at a rename where the
// system has no renameat2 flags), the save refuses, and says that nothing
// was written; where the name moved on after the last byte was written in
// place, it says where the change went. The other program's file is never
// cut, written or replaced.
TEST(SaveTable, AFileAnotherProgramChangedIsLeftAsItLeftIt) {
  const std::string nothing = " changed since it was read (another program saved it); nothing was "
                              "written: run again";
  const auto hard_linked = [](const TempDir& dir) {
    fs::remove(dir.path() / "twin.dat");
    fs::remove(dir.path() / "keep.dat");
    WriteBytes(dir.file(), kOld);
    fs::create_hard_link(dir.file(), dir.path() / "twin.dat");  // written in place
  };
  const auto single = [](const TempDir& dir) {
    fs::remove(dir.path() / "keep.dat");
    WriteBytes(dir.file(), kOld);
    ::chmod(dir.file().c_str(), 0644);
  };
  const auto moved_aside = [](const TempDir& dir) {
    fs::rename(dir.file(), dir.path() / "keep.dat");
    WriteBytes(dir.file(), kTheirs);
  };
  const auto theirs_renamed_over = [](const TempDir& dir) {
    WriteBytes(dir.file() + ".host", kTheirs);
    fs::rename(dir.file() + ".host", dir.file());
  };
  const struct {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    Moment at;
    std::function<void(const TempDir&)> act;
    int rename_flags_error;  // renameat2 takes no flags: EINVAL, ENOSYS; else 0
    std::string said;        // after the path
    std::function<std::string(const TempDir&)> wrong;
  } cases[] = {
      {"a host's file renamed over it after the read", single, AtFirst(Call::kStat),
       theirs_renamed_over, 0, nothing,
       [](const TempDir& dir) {
         return ReadBytes(dir.file()) == kTheirs ? "" : "holds " + ReadBytes(dir.file());
       }},
      {"a host's file renamed over it at the exchange", single, AtFirst(Call::kRename),
       theirs_renamed_over, 0, nothing,
       [](const TempDir& dir) {
         return ReadBytes(dir.file()) == kTheirs ? "" : "holds " + ReadBytes(dir.file());
       }},
      {"in place, a host's save in place at the first look", hard_linked, AtTheFirstLook,
       [](const TempDir& dir) { WriteInPlace(dir.file(), kTheirs); }, 0, nothing,
       [](const TempDir& dir) {
         return ReadBytes(dir.file()) == kTheirs ? "" : "holds " + ReadBytes(dir.file());
       }},
      {"in place, moved aside for a new file at the reserve", hard_linked,
       AtFirst(Call::kFallocate), moved_aside, 0, nothing,
       [](const TempDir& dir) -> std::string {
         if (ReadBytes(dir.path() / "keep.dat") != kOld) return "the file moved aside was written";
         return ReadBytes(dir.file()) == kTheirs ? "" : "holds " + ReadBytes(dir.file());
       }},
      {"in place, moved aside for a new file at the sync", hard_linked, AtFirst(Call::kFsync),
       moved_aside, 0,
       " changed since it was read (another program saved it); the new content went into the "
       "file that PATH led to, which another program moved or replaced meanwhile; the file now "
       "at PATH was not written: run again",
       [](const TempDir& dir) {
         return ReadBytes(dir.file()) == kTheirs ? "" : "holds " + ReadBytes(dir.file());
       }},
      {"a host's save in place at the exchange", single, AtFirst(Call::kRename),
       [](const TempDir& dir) { WriteInPlace(dir.file(), kTheirs); }, 0, nothing,
       [](const TempDir& dir) {
         return ReadBytes(dir.file()) == kTheirs ? "" : "holds " + ReadBytes(dir.file());
       }},
      {"made 0600 at the sync", single, AtFirst(Call::kFsync),
       [](const TempDir& dir) { ::chmod(dir.file().c_str(), 0600); }, 0, nothing,
       [](const TempDir& dir) {
         return ModeOf(dir.file()) == 0600 ? "" : "mode " + std::to_string(ModeOf(dir.file()));
       }},
      {"a host's file renamed over it, where renameat2 takes no flags", single,
       AtFirst(Call::kRename), theirs_renamed_over, EINVAL, nothing,
       [](const TempDir& dir) {
         return ReadBytes(dir.file()) == kTheirs ? "" : "holds " + ReadBytes(dir.file());
       }},
      {"a host's file made where there was none, where renameat2 takes no flags",
       [](const TempDir& dir) { fs::remove(dir.file()); }, AtFirst(Call::kRename),
       theirs_renamed_over, ENOSYS, nothing,
       [](const TempDir& dir) {
         return ReadBytes(dir.file()) == kTheirs ? "" : "holds " + ReadBytes(dir.file());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    io_faults::RefuseRenameFlags(c.rename_flags_error);
    const std::string message =
        SaveWithAnActAt(dir, [&] { c.prepare(dir); }, c.at, [&] { c.act(dir); });
    io_faults::RefuseRenameFlags(0);
    std::string said = c.said;
    for (std::size_t at; (at = said.find("PATH")) != std::string::npos;) {
      said.replace(at, 4, dir.file());
    }
    EXPECT_EQ(message, dir.file() + said);
    EXPECT_EQ(c.wrong(dir), "");
  }
}

// After the exchange, the old file lies under the new file's name and is
// removed, once more where that fails; where it still cannot be removed,
// the change stands and the file left is named.
TEST(SaveTable, TheOldFileThatTheExchangeSetAsideIsRemovedOrNamed) {
  for (const bool lasting : {false, true}) {
    SCOPED_TRACE(lasting ? "a lasting refusal" : "a refusal of a moment");
    TempDir dir;
    WriteBytes(dir.file(), kOld);
    Read read = ReadAndChange(dir);
    io_faults::Arm(0);
    ornavel::tool::SaveTable(dir.file(), read.table, &read.loaded.identity);
    const std::vector<Record> calls = io_faults::Disarm();
    long unlink = 0;
    for (std::size_t i = 0; i < calls.size() && unlink == 0; ++i) {
      if (calls[i].call == Call::kUnlink) unlink = static_cast<long>(i) + 1;
    }
    ASSERT_GT(unlink, 0);

    WriteBytes(dir.file(), kOld);
    read = ReadAndChange(dir);
    testing::internal::CaptureStderr();
    if (lasting) {
      io_faults::FailEvery(Call::kUnlink, EACCES);
    } else {
      io_faults::Arm(unlink, io_faults::Fault::kFail, EACCES);
    }
    ornavel::tool::SaveTable(dir.file(), read.table, &read.loaded.identity);
    io_faults::Disarm();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadBytes(dir.file()), "old=1\r\ntool=1\r\n");
    std::vector<fs::path> beside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path() != fs::path(dir.file())) beside.push_back(entry.path());
    }
    if (!lasting) {
      EXPECT_TRUE(beside.empty()) << beside.front();
      EXPECT_EQ(told, "");
      continue;
    }
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_EQ(ReadBytes(beside[0]), kOld);
    EXPECT_EQ(told, "ornavel: " + dir.file() + " is saved; " + beside[0].string() +
                        " is left beside it, holding what " + dir.file() + " held before\n");
  }
}

}  // namespace
}  // namespace ornavel_test
