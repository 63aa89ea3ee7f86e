// The commands over a node file in the save's form (save_form.h), in one
// pass of the file in fixed memory, with no table. Each gives the result of
// the command's full load, where the file is in that form; where it is not
// (or is no regular file), it says so having printed and changed nothing,
// and the command takes the full load instead.

#ifndef ORNAVEL_TOOLS_ONE_PASS_H_
#define ORNAVEL_TOOLS_ONE_PASS_H_

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "diff_format.h"
#include "file/save.h"
#include "list_format.h"
#include "node_check.h"
#include "platform/platform.h"

namespace ornavel::tool {

class Progress;

// What a pass found.
struct Pass {
  bool in_form = false;            // false: nothing was done; take the full load
  std::optional<std::string> found;  // get's data, find's identifier
};

// The data of id; the first identifier in key order holding exactly data.
Pass GetInOnePass(const std::string& path, const std::string& id, Progress* progress);
Pass FindInOnePass(const std::string& path, const std::string& data, Progress* progress);

// What check reports of the file, into *report.
Pass CheckInOnePass(const std::string& path, CheckReport* report, Progress* progress);

// Prints the entries as list does, or the bytes as export does to standard
// output: the file is read twice, so that nothing is printed of a file
// that is not in the form.
Pass ListInOnePass(const std::string& path, ListStyle style, bool escaped, Progress* progress);
Pass ExportInOnePass(const std::string& path, Progress* progress);

// Gives printer the entries that differ between the files at left and
// right, both in the form: each is read once to see that it is, then both
// at once, merged line by line in fixed memory.
Pass DiffInOnePass(const std::string& left, const std::string& right, DiffPrinter& printer);

// The bytes of the file at path as they are read, where it is in the form:
// what export writes to a file. (Its source throws NotInForm where not.)
// Lines read are counted to progress, where there is one.
ByteSource CopyInOnePass(const std::string& path, Progress* progress = nullptr);

// Thrown by a source of ChangeInOnePass or CopyInOnePass: where the file is not in the form,
// and where remove finds no entry (then nothing is to be saved).
struct NotInForm : std::runtime_error {
  NotInForm() : std::runtime_error("not in the save's form") {}
};
struct NoEntry : std::runtime_error {
  NoEntry() : std::runtime_error("no such entry") {}
};

// Entries to change: the new data of each identifier, or none to remove it.
using Changes = std::map<std::string, std::optional<std::string>>;

// The bytes of the file at path with changes made: each line as it is, in
// pieces of a fixed size, as they are read, with the changed ones set, put
// where they belong or left out. Identifiers to be removed that have no
// entry go into *absent; where no entry is left to change (every change a
// removal of an absent entry), the source throws NoEntry. (Where another
// program replaces the file while it is read, the save's look before the
// rename finds it changed.)
ByteSource ChangeInOnePass(const std::string& path, const Changes& changes,
                           std::vector<std::string>* absent, Progress* progress = nullptr);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_ONE_PASS_H_
