#pragma once

// Reading log files safely: only regular files are opened (a FIFO could block the reader for ever,
// a device could feed it without end), and lines are handed out from a buffer of fixed size, so a
// file with an endless line costs no more memory than any other.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::history {

// The longest line a log holds: Kestrun's own lines are short, so a longer one is someone else's.
inline constexpr std::size_t kMaxLogLineBytes = 64 * 1024;

// Opens `path` for reading if it is a regular file: looked at with stat before opening (so no
// device or FIFO is ever opened), opened without blocking, and looked at again through the open
// descriptor (the name may have been swapped in between). Gives the descriptor, or -1 with `error`
// set to "Cannot read "<path>": <reason>".
int OpenRegularFile(const std::string& path, std::string& error);

// The files a list of log paths names: a directory stands for the Log*.txt files in it, sorted by
// name, or when it holds history files (*.kst), for those; other paths are kept as given. A
// directory that cannot be listed, or holds no such file, is named in `errors`.
std::vector<std::string> ExpandLogPaths(const std::vector<std::string>& paths, std::vector<std::string>& errors);

// Reads a file in large parts and hands out its lines (without the line break, CR LF or LF), so a
// big log never needs all of its bytes in memory at once. A line longer than kMaxLogLineBytes is
// skipped to its next line break and handed out as too long, without its bytes.
class LineSource {
public:
    LineSource() = default;
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;
    ~LineSource();

    // Opens a regular file (OpenRegularFile); false with the error text.
    bool Open(const std::string& path, std::string& error);

    // Reads the next part and gives the bytes read (0 at the end); -1 with the error text. Reads at
    // most one buffer, so the caller can look at its cancel flag between parts.
    long Fill(std::string& error);

    // The next line of what has been read; at the end of the file also a last line without a line
    // break. `tooLong` tells a line over the limit, whose text is then empty.
    bool Next(std::string_view& line, bool& tooLong);

    bool Ended() const { return ended_ && start_ >= have_ && !skipping_; }

private:
    int fd_ = -1;
    std::string path_;
    // Default-initialised: a small file touches only the pages it fills.
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
    std::unique_ptr<char[]> buffer_{new char[kBufferBytes]};
    std::size_t start_ = 0;
    std::size_t have_ = 0;
    bool ended_ = false;
    bool skipping_ = false;  // inside a line over the limit, its bytes so far dropped
};

}  // namespace kestrun::history
