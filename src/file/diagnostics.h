// Lines for a host's developer about what the node file members did not do:
// they return nothing to their caller, so a save that wrote nothing, one
// written in place, and a load cut short are told here instead. On Windows
// each line goes to the debugger (OutputDebugStringW); on every platform
// also to standard error where the environment variable ORNAVEL_DEBUG is
// set to something other than "" or "0". Only these paths format text or
// read the environment: a save or a load that went well says nothing.

#ifndef ORNAVEL_FILE_DIAGNOSTICS_H_
#define ORNAVEL_FILE_DIAGNOSTICS_H_

#include <string>

#include "file/save.h"
#include "platform/platform.h"

namespace ornavel {

// A save that failed, or that wrote the old file in place after a refusal.
void TellSave(const std::string& path, const SaveResult& result);

// A load cut by an error: the file is not saved over until a load reads it
// whole.
void TellCutLoad(const std::string& path, const platform::Status& status);

// A save left undone because the last load of the file was cut by status.
void TellSkippedSave(const std::string& path, const platform::Status& status);

// A save that memory ran out for.
void TellOutOfMemory(const std::string& path);

}  // namespace ornavel

#endif  // ORNAVEL_FILE_DIAGNOSTICS_H_
