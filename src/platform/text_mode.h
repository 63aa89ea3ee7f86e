// Text-mode translation of the node file, as pure functions over bytes: for
// platforms whose C runtime does not translate by itself.

#ifndef ORNAVEL_PLATFORM_TEXT_MODE_H_
#define ORNAVEL_PLATFORM_TEXT_MODE_H_

#include <string>
#include <string_view>

namespace ornavel {

// What reaches the disk when text is written: every LF becomes CR LF.
std::string TextToDisk(std::string_view text);

// What a reader sees of bytes on disk: CR directly followed by LF becomes LF,
// any other CR stays, and a byte 0x1A ends the input.
std::string DiskToText(std::string bytes);

}  // namespace ornavel

#endif  // ORNAVEL_PLATFORM_TEXT_MODE_H_
