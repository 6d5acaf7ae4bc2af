#pragma once

// kestrun-cli report: the statistics and outage ledger of log files, or their samples.

#include <string_view>
#include <vector>

namespace kestrun {

// The usage line and the help text of the report command.
extern const std::string_view ReportUsage;
extern const std::string_view ReportHelp;

// `args` are the arguments after "report". Prints to stdout (errors and warnings to stderr) and
// gives the exit status: 0 done, 64 a bad argument, 65 no sample in the files, 66 no file could be
// read, 74 the output could not be written.
int RunReport(const std::vector<std::string_view>& args);

}  // namespace kestrun
