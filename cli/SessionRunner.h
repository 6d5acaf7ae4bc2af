#pragma once

// Runs kestrun-cli's ping sessions: the owner of the session without a window.

#include "cli/CliOptions.h"

namespace kestrun {

// Runs sessions as `options` say until the end, printing each transcript line on stdout as it
// comes; gives the exit status. Takes over the process's signals first (SIGINT and SIGTERM go to
// a thread of their own, SIGPIPE gets its default action, the output is watched for a reader that
// has gone), so call it once, from main, before any other thread exists.
int RunPingSessions(const CliOptions& options);

// Opens /dev/null on each of descriptors 0 to 2 that the caller left closed, so that no socket or
// eventfd of ours takes its number and receives the transcript or the messages. Gives whether the
// output was among them. Call it first thing in main.
bool FillClosedStandardDescriptors();

}  // namespace kestrun
