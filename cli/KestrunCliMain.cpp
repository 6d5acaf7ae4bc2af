// kestrun-cli: the ping session without a window, for unattended machines and end-to-end tests.

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "settings/DataDirs.h"
#include "common/SystemText.h"
#include "cli/ListHosts.h"
#include "cli/CliOptions.h"
#include "cli/ReportCommand.h"
#include "cli/SessionRunner.h"

namespace kestrun {
namespace {

// Handles the report command first, then parses the options. Help, version and the host list are
// served before the closed-output check; only a ping run needs a writable transcript.
int Main(int argc, char** argv) {
    const bool outputClosed = FillClosedStandardDescriptors();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // "report" selects the report command only as the very first argument, and every argument
    // after it belongs to that command.
    if (!args.empty() && args[0] == "report") return RunReport({args.begin() + 1, args.end()});
    std::string error;
    const auto options = ParseArguments(args, error);
    if (!options) {
        // Bad arguments print the reason and then the usage line on stderr, and exit with 64.
        std::fprintf(stderr, "kestrun-cli: %s\n%.*s\n", error.c_str(), static_cast<int>(Usage.size()), Usage.data());
        return ExitUsage;
    }
    if (options->help) {
        std::printf("%.*s\n%.*s", static_cast<int>(Usage.size()), Usage.data(), static_cast<int>(Help.size()),
                    Help.data());
        return 0;
    }
    if (options->version) {
        std::printf("kestrun-cli %s\n", KESTRUN_VERSION);
        // A failed flush of the version line exits with 74 instead of 0.
        return std::fflush(stdout) == 0 ? ExitReplied : ExitIoError;
    }
    if (options->listHosts) return PrintHostList(settingsFilePath(), stdout) ? ExitReplied : ExitIoError;
    if (outputClosed) {
        std::fprintf(stderr, "kestrun-cli: cannot write the transcript: %s\n", SystemErrorText(EBADF).c_str());
        return ExitIoError;
    }
    return RunPingSessions(*options);
}

}  // namespace
}  // namespace kestrun

int main(int argc, char** argv) { return kestrun::Main(argc, argv); }
