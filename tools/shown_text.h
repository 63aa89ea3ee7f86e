// How the tool shows text that came from a node file or from the user, so
// that no byte of it reaches a terminal raw: an escape sequence in an
// identifier could retitle or recolour the terminal, a line break split a
// message in two.

#ifndef ORNAVEL_TOOLS_SHOWN_TEXT_H_
#define ORNAVEL_TOOLS_SHOWN_TEXT_H_

#include <string>
#include <string_view>

namespace ornavel::tool {

// text with each byte that a terminal would not show as itself written as a
// C escape, as "ls -b" and git do: control bytes (below 0x20, and 0x7F) as
// \t, \n, \r or \xHH, a backslash as \\, and, where text is UTF-8 (on POSIX;
// on Windows it is the code page's), each byte of no valid UTF-8 sequence
// as \xHH. So "C:\temp\x01" and a real 0x01 no longer look alike.
std::string Escaped(std::string_view text);

// text with its control bytes alone escaped: for whole messages, whose
// paths keep their backslashes (Windows' separators).
std::string ControlsEscaped(std::string_view text);

// text, escaped, in double quotes.
std::string Quoted(std::string_view text);

// A path in double quotes, escaped as text is, except that where a
// backslash separates a path's parts (Windows) it stays one backslash.
std::string QuotedPath(std::string_view path);

// UTF-8 text with a backslash written as \\ and each byte of no valid UTF-8
// sequence as \xHH, and nothing else changed: text that keeps its bytes in
// valid UTF-8, so that two texts never look alike, and that reads back to
// them (undo the two escapes).
std::string Utf8Escaped(std::string_view utf8);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_SHOWN_TEXT_H_
