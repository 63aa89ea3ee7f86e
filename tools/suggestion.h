// "Did you mean": the choice that a mistyped word was most likely meant to
// be.

#ifndef ORNAVEL_TOOLS_SUGGESTION_H_
#define ORNAVEL_TOOLS_SUGGESTION_H_

#include <string>
#include <string_view>
#include <vector>

namespace ornavel::tool {

// The choice one or two edits away from word (a letter put in, left out,
// changed, or two side by side swapped), the nearest; "" where none is, or
// where two are equally near.
std::string Suggestion(std::string_view word, const std::vector<std::string>& choices);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_SUGGESTION_H_
