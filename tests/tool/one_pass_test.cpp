// The one pass over a node file in the save's form against the full load:
// over random files, each as Store writes it or spoilt in one of the ways a
// file can be, every command gives what the full load gives where the file
// is in the form, and does nothing where it is not.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "diff_format.h"
#include "list_format.h"
#include "node_io.h"
#include "one_pass.h"
#include "output.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using ornavel::NodeTable;
namespace tool = ornavel::tool;

std::string RandomText(std::mt19937& random, const std::string& letters, std::size_t longest) {
  std::string text(random() % (longest + 1), ' ');
  for (char& c : text) c = letters[random() % letters.size()];
  return text;
}

// The ways a file can leave the save's form (or keep it, for the first).
enum class Spoil {
  kNone,
  kSwapTwoLines,
  kLineAgain,
  kLoneLf,
  kLoneCr,
  kNul,
  kEndOfFileByte,
  kNoEquals,
  kNoLastLineBreak,
  kEmptyLine,
  kByteOrderMark,
  kCount,
};

std::string Spoilt(std::string bytes, Spoil spoil, std::mt19937& random) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find("\r\n", at) + 2;
    lines.push_back(bytes.substr(at, end - at));
    at = end;
  }
  const std::size_t n = lines.size();
  const std::size_t i = n > 0 ? random() % n : 0;
  switch (spoil) {
    case Spoil::kNone: break;
    case Spoil::kSwapTwoLines:
      if (n > 1) std::swap(lines[i], lines[(i + 1 + random() % (n - 1)) % n]);
      break;
    case Spoil::kLineAgain:
      if (n > 0) lines.insert(lines.begin() + static_cast<long>(random() % (n + 1)), lines[i]);
      break;
    case Spoil::kLoneLf:
      if (n > 0) lines[i].erase(lines[i].size() - 2, 1);
      break;
    case Spoil::kLoneCr:
      if (n > 0) lines[i].insert(random() % (lines[i].size() - 1), "\r");
      break;
    case Spoil::kNul:
      if (n > 0) lines[i].insert(random() % (lines[i].size() - 1), std::string(1, '\0'));
      break;
    case Spoil::kEndOfFileByte:
      if (n > 0) lines[i].insert(random() % (lines[i].size() - 1), "\x1a");
      break;
    case Spoil::kNoEquals:
      lines.insert(lines.begin() + static_cast<long>(n > 0 ? random() % (n + 1) : 0),
                   "no equals\r\n");
      break;
    case Spoil::kNoLastLineBreak:
      if (n > 0) lines.back().resize(lines.back().size() - 2);
      break;
    case Spoil::kEmptyLine:
      lines.insert(lines.begin() + static_cast<long>(n > 0 ? random() % (n + 1) : 0), "\r\n");
      break;
    case Spoil::kByteOrderMark:
      if (n > 0) lines[0].insert(0, "\xEF\xBB\xBF");
      break;
    case Spoil::kCount: break;
  }
  std::string joined;
  for (const std::string& line : lines) joined += line;
  return joined;
}

// What standard output receives while print runs.
std::string Printed(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  tool::FinishOutput();
  return testing::internal::GetCapturedStdout();
}

// The bytes a source gives, or what it threw.
std::string Given(const ornavel::ByteSource& source) {
  std::string bytes;
  try {
    source([&bytes](std::string_view piece) { bytes.append(piece); });
  } catch (const tool::NotInForm&) {
    return "<not in the form>";
  } catch (const tool::NoEntry&) {
    return "<no entry>";
  }
  return bytes;
}

std::string Stored(const NodeTable& table) {
  std::string bytes;
  ornavel::FormatNodeText(table, /*crlf=*/true, [&bytes](std::string_view p) { bytes.append(p); });
  return bytes;
}

TEST(OnePass, GivesWhatTheFullLoadGivesOrNothing) {
  std::mt19937 random(20270103);
  TempDir dir, other_dir;
  const std::string id_letters = "abAB0 =\t\xe9-";
  const std::string data_letters = "xyXY1 =\t\xe9";
  for (int round = 0; round < 600; ++round) {
    NodeTable table;
    const std::size_t entries = random() % 12;
    while (table.size() < entries) {
      std::string id = RandomText(random, id_letters, 6);
      id = id.substr(0, id.find('='));  // as a table the file carries
      table[id] = RandomText(random, data_letters, 8);
    }
    const Spoil spoil = static_cast<Spoil>(random() % static_cast<int>(Spoil::kCount));
    const std::string bytes = Spoilt(Stored(table), spoil, random);
    WriteBytes(dir.file(), bytes);
    SCOPED_TRACE("round " + std::to_string(round) + ", spoilt " +
                 std::to_string(static_cast<int>(spoil)));

    NodeTable full;
    const tool::Loaded loaded = tool::LoadTable(dir.file(), full, /*check=*/true, nullptr);
    tool::CheckReport report;
    const tool::Pass check = tool::CheckInOnePass(dir.file(), &report, nullptr);
    if (spoil == Spoil::kNone) {
      EXPECT_TRUE(check.in_form) << "a file as Store writes it";
    }
    if (check.in_form) {
      ASSERT_EQ(bytes, Stored(full)) << "in the form, but not what Store writes";
      ASSERT_EQ(report.entries, loaded.report.entries);
      ASSERT_EQ(report.bytes, loaded.report.bytes);
      ASSERT_EQ(report.findings.size(), loaded.report.findings.size());
      for (std::size_t i = 0; i < report.findings.size(); ++i) {
        EXPECT_EQ(report.findings[i].line, loaded.report.findings[i].line);
        EXPECT_EQ(report.findings[i].kind, loaded.report.findings[i].kind);
        EXPECT_EQ(report.findings[i].message, loaded.report.findings[i].message);
      }
    }

    // Identifiers and data that are there, and some that are not.
    std::vector<std::string> ids = {"", "a", "zz"}, data = {"", "x", "nothing"};
    for (const auto& [id, held] : full) {
      ids.push_back(id);
      data.push_back(held);
    }
    for (const std::string& id : ids) {
      const tool::Pass get = tool::GetInOnePass(dir.file(), id, nullptr);
      ASSERT_EQ(get.in_form, check.in_form);
      const auto it = full.find(id);
      if (get.in_form) {
        EXPECT_EQ(get.found, it != full.end() ? std::optional<std::string>(it->second)
                                              : std::nullopt);
      }
      NodeTable set = full;
      set[id] = "new";
      NodeTable removed = full;
      const bool had = removed.erase(id) > 0;
      std::vector<std::string> absent;
      EXPECT_EQ(Given(tool::ChangeInOnePass(dir.file(), {{id, "new"}}, &absent)),
                check.in_form ? Stored(set) : "<not in the form>");
      EXPECT_EQ(Given(tool::ChangeInOnePass(dir.file(), {{id, std::nullopt}}, &absent)),
                !check.in_form ? "<not in the form>" : had ? Stored(removed) : "<no entry>");
    }
    // Several changes in one pass: entries set and removed, there or not.
    tool::Changes changes;
    for (int i = 0; i < 4; ++i) {
      const std::string& id = ids[random() % ids.size()];
      changes[id] = random() % 2 ? std::optional<std::string>(RandomText(random, data_letters, 4))
                                 : std::nullopt;
    }
    NodeTable changed = full;
    std::vector<std::string> expected_absent;
    bool any = false;
    for (const auto& [id, data] : changes) {
      if (data) {
        changed[id] = *data;
        any = true;
      } else if (changed.erase(id) > 0) {
        any = true;
      } else {
        expected_absent.push_back(id);
      }
    }
    std::vector<std::string> absent;
    EXPECT_EQ(Given(tool::ChangeInOnePass(dir.file(), changes, &absent)),
              !check.in_form ? "<not in the form>" : any ? Stored(changed) : "<no entry>");
    if (check.in_form) {
      EXPECT_EQ(absent, expected_absent);
    }
    for (const std::string& held : data) {
      const tool::Pass find = tool::FindInOnePass(dir.file(), held, nullptr);
      ASSERT_EQ(find.in_form, check.in_form);
      if (!find.in_form) continue;
      std::optional<std::string> first;
      for (const auto& [id, d] : full) {
        if (d == held) {
          first = id;
          break;
        }
      }
      EXPECT_EQ(find.found, first);
    }
    for (const tool::ListStyle style :
         {tool::ListStyle::kLines, tool::ListStyle::kNulEnded, tool::ListStyle::kJson}) {
      for (const bool escaped : {false, true}) {
        bool in_form = false;
        const std::string listed = Printed([&] {
          in_form = tool::ListInOnePass(dir.file(), style, escaped, nullptr).in_form;
        });
        ASSERT_EQ(in_form, check.in_form);
        EXPECT_EQ(listed, in_form ? Printed([&] { tool::PrintList(full, style, escaped); }) : "");
      }
    }
    bool in_form = false;
    const std::string exported =
        Printed([&] { in_form = tool::ExportInOnePass(dir.file(), nullptr).in_form; });
    ASSERT_EQ(in_form, check.in_form);
    EXPECT_EQ(exported, in_form ? Stored(full) : "");
    EXPECT_EQ(Given(tool::CopyInOnePass(dir.file())),
              check.in_form ? Stored(full) : "<not in the form>");
    // A diff against another table as Store writes it, with changes,
    // removals and additions: the same lines, in either order.
    NodeTable other = full;
    for (const std::string& id : ids) {
      if (random() % 3 == 0) other.erase(id);
      if (random() % 3 == 0) other[id] = RandomText(random, data_letters, 3);
    }
    WriteBytes(other_dir.file(), Stored(other));
    for (const bool swapped : {false, true}) {
      const std::string& left = swapped ? other_dir.file() : dir.file();
      const std::string& right = swapped ? dir.file() : other_dir.file();
      for (const tool::DiffStyle style : {tool::DiffStyle::kLines, tool::DiffStyle::kJson}) {
        std::size_t merged_count = 0, walked_count = 0;
        bool merged = false;
        const std::string diffed = Printed([&] {
          tool::DiffPrinter printer(style, /*escaped=*/false);
          merged = tool::DiffInOnePass(left, right, printer).in_form;
          merged_count = printer.Finish();
        });
        ASSERT_EQ(merged, check.in_form);
        if (!merged) continue;
        const std::string walked = Printed([&] {
          tool::DiffPrinter printer(style, /*escaped=*/false);
          tool::DiffTables(swapped ? other : full, swapped ? full : other, printer);
          walked_count = printer.Finish();
        });
        EXPECT_EQ(diffed, walked);
        EXPECT_EQ(merged_count, walked_count);
      }
    }
  }
}

}  // namespace
}  // namespace ornavel_test
