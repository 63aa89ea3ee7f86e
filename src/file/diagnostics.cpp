/*
 * Each reporter hands Tell a lambda that builds its words, so path lookup and formatting run
 * inside Tell's try block. Tell sends the finished line to platform::DebugOutput, then to standard
 * error if the environment asks for it.
 */
#include "file/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "file/node_file.h"

namespace ornavel {
namespace {

// Read again for each line told; "00" or "false" counts as on.
bool ToStandardError() {
  const char* debug = std::getenv("ORNAVEL_DEBUG");
  return debug != nullptr && *debug != '\0' && std::strcmp(debug, "0") != 0;
}

// Shows "ornavel: " and words. Telling must never be what fails a member:
// where memory runs out for the words, nothing is told.
template <typename Words>
void Tell(const Words& words) noexcept {
  // Words may throw only types derived from std::exception: any other would leave this noexcept
  // function and end the program.
  try {
    const std::string line = "ornavel: " + words();
    platform::DebugOutput(line);
    if (ToStandardError()) std::fprintf(stderr, "%s\n", line.c_str());
  } catch (const std::exception&) {
  }
}

}  // namespace

void TellSave(const std::string& path, const SaveResult& result) {
  Tell([&] {
    const std::string full = platform::FullPathText(path);
    // SaveFailure already names the refusal and the file left beside, so the words below serve
    // only saves that succeeded.
    if (!result.ok()) return SaveFailure(full, result);
    std::string words = "wrote " + full;
    if (!result.refusal.ok()) {
      words += " in place, not by a new file: " + Describe(result.refusal);
    }
    if (!result.beside.empty()) words += "; " + BesideWords(full, result);
    return words;
  });
}

void TellCutLoad(const std::string& path, const platform::Status& status) {
  Tell([&] {
    return ReadFailure(platform::FullPathText(path), status) +
           "; it is not saved over until a load reads it whole";
  });
}

void TellSkippedSave(const std::string& path, const platform::Status& status) {
  Tell([&] {
    return "did not save " + platform::FullPathText(path) + ": its last load was cut (" +
           Describe(status) + "); the file is kept until a load reads it whole";
  });
}

void TellOutOfMemory(const std::string& path) {
  Tell([&] {
    // Store calls this while handling an exception; if these strings cannot be allocated either,
    // Tell drops the line.
    return "could not write " + platform::FullPathText(path) +
           ": out of memory; the old file is kept";
  });
}

}  // namespace ornavel
