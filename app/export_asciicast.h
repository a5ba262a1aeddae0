// --export asciicast LOG: a recorded session as an asciicast v2 file, the
// screen as palven's own renderer draws it.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace palven {

// Plays the log (at the times of the timing file beside it) into the
// program on a machine of virtual time, and writes the header and an output
// event for each frame the console frontend would draw. The settings are
// the current directory's PALVEN.SET, without its capture log; the host's
// bytes are read as charset says. out is standard output: a write to it
// that fails ends the export with its reason. Returns the exit status;
// messages go to err.
int export_asciicast(const std::string& log_path, HostCharset charset, std::FILE* out, std::FILE* err);

}  // namespace palven
