// The name of the new file that a save makes beside the file it replaces,
// and how it is known again (the tool notes one that a save left behind).

#ifndef ORNAVEL_FILE_NEW_FILE_NAME_H_
#define ORNAVEL_FILE_NEW_FILE_NAME_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ornavel {

// ".NAME.XXXXXX" for a file named name, of length characters, XXXXXX six
// lower-case hexadecimal digits of random; ".ornavel.XXXXXX" where that
// would pass longest, the longest name the directory takes. (The platform's
// NewFileNamer.)
std::string NewFileName(std::string_view name, std::size_t length, std::size_t longest,
                        unsigned random);

// Whether candidate is a name that NewFileName gives beside a file named
// name, for any random number and directory.
bool IsNewFileName(std::string_view candidate, std::string_view name);

}  // namespace ornavel

#endif  // ORNAVEL_FILE_NEW_FILE_NAME_H_
