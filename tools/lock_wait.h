// How a run of the tool waits for another's lock, the same on every
// platform: quietly for a moment, then saying so.

#ifndef ORNAVEL_TOOLS_LOCK_WAIT_H_
#define ORNAVEL_TOOLS_LOCK_WAIT_H_

#include <string>

#include "output.h"
#include "status.h"

namespace ornavel::tool {

// How long a run waits for another's lock before it says that it waits.
inline constexpr int kQuietWaitMs = 1000;

// Says that another run holds the lock on path: on stderr before waiting
// for it, or as the failure when not to wait.
inline void Held(const std::string& path, bool wait) {
  const std::string held = "another run of ornavel is using " + path;
  if (!wait) throw Failure(kFileError, held + "; --no-wait does not wait for it");
  Say(held + "; waiting for it to end");
}

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_LOCK_WAIT_H_
