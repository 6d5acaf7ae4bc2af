#pragma once

// Which of the log files given hold lines of their own. A file given twice (the same device and
// inode, whatever the path that names it) or a file whose bytes are all at the start of another
// given file (a copy, or a copy taken before the file grew) would count its requests twice.

#include <cstddef>
#include <string>
#include <vector>

namespace kestrun::history {

struct DistinctFiles {
    std::vector<std::size_t> read;   // indices of the paths to read, in the order given
    std::vector<std::string> notes;  // one for each path left out, saying why
};

// Only regular files are compared; any other path is kept for the reader to report. Of two files
// with the same bytes the one given first is kept.
DistinctFiles FindDistinctFiles(const std::vector<std::string>& paths);

}  // namespace kestrun::history
