// The tool's standard output, where a failed write counts as a failure,
// and what it says beside it on standard error.

#ifndef ORNAVEL_TOOLS_OUTPUT_H_
#define ORNAVEL_TOOLS_OUTPUT_H_

#include <string_view>

namespace ornavel::tool {

// Writes text to standard output, through a buffer of its own. A write that
// fails is remembered, and what follows it is dropped; one that a signal
// interrupts goes on.
void Print(std::string_view text);

// Says on standard error, as "ornavel: " and message (control bytes
// escaped) on a line of its own, after what was printed before it.
void Say(std::string_view message);

// Flushes standard output. Throws Failure (with what else) if anything
// printed did not reach it; a reader that went away, as "ornavel list |
// head -1" does, ends the tool quietly, unless there is something else to say.
void FinishOutput(std::string_view what_else = "");

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_OUTPUT_H_
