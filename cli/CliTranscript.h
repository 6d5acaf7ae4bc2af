#pragma once

// kestrun-cli's transcript: each line goes to the output as it comes and is not kept. A service
// pings for months, a line a second, so holding every line (as the window's console must, to show
// them) would grow without end; the program only ever looks back at the last line, to say why a
// session ended by itself.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kestrun {

class CliTranscript {
public:
    // Lines are written to `output` as console text; a null `output` writes nothing (the live
    // formats print records instead) and still keeps the last line.
    explicit CliTranscript(std::FILE* output) : output_(output) {}

    // Takes one transcript line: writes and flushes it, and keeps it as the last line in place of
    // the one before. Gives 0, or the errno of a failed write (EIO when the C library gave none);
    // after a failure nothing more is written, and the caller ends the program with the reason.
    // Not thread-safe: the owner serialises every call.
    int Add(std::string_view line);

    // A new session: the last line is forgotten.
    void Clear();

    // The last line added since the last Clear, or empty.
    const std::string& LastLine() const { return lastLine_; }
    // Lines added since the last Clear (counted, not kept).
    std::size_t Count() const { return count_; }
    // Bytes held for line text: the longest line seen at most, however many lines came.
    std::size_t StorageBytes() const { return lastLine_.capacity(); }

private:
    std::FILE* output_;
    std::string lastLine_;
    std::size_t count_ = 0;
    bool writeFailed_ = false;
};

}  // namespace kestrun
