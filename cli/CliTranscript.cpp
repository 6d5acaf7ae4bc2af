/*
 * Writes each transcript line out as console text, keeping only the last line and a count.
 */
#include "cli/CliTranscript.h"

#include <cerrno>

#include "log/LineBreaks.h"

namespace kestrun {

int CliTranscript::Add(std::string_view line) {
    lastLine_.assign(line);
    ++count_;
    if (output_ == nullptr || writeFailed_) return 0;
    const std::string text = ConsoleText(line);
    // Cleared first so that a failure which sets no errno is reported as EIO.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), output_) == text.size() && std::fflush(output_) == 0) return 0;
    writeFailed_ = true;
    return errno != 0 ? errno : EIO;
}

void CliTranscript::Clear() {
    lastLine_.clear();
    count_ = 0;
}

}  // namespace kestrun
