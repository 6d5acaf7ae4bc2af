#include "history/DistinctFiles.h"

#include "history/LineSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

namespace kestrun::history {
namespace {

// Files are first compared by their first bytes; only a pair whose heads match is read further.
constexpr std::size_t kHeadBytes = 1024;

struct Candidate {
    std::size_t index;
    std::uint64_t size;
    std::string head;  // the first min(size, kHeadBytes) bytes
};

int OpenForReading(const std::string& path) {
    // By the reader's own rule (looked at before it is opened, opened without blocking, looked at
    // again): a path that has become something else since it was listed is left to the reader to name.
    std::string error;
    return OpenRegularFile(path, error);
}

bool ReadSome(int fd, char* into, std::size_t want, std::size_t& got) {
    got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, into + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadHead(const std::string& path, std::uint64_t size, std::string& head) {
    const int fd = OpenForReading(path);
    if (fd < 0) return false;
    head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes)));
    std::size_t got = 0;
    const bool ok = ReadSome(fd, head.data(), head.size(), got) && got == head.size();
    ::close(fd);
    return ok;
}

// Whether the first `length` bytes of both files are the same.
bool SameStart(const std::string& a, const std::string& b, std::uint64_t length) {
    const int fa = OpenForReading(a);
    if (fa < 0) return false;
    const int fb = OpenForReading(b);
    if (fb < 0) {
        ::close(fa);
        return false;
    }
    std::string x(std::size_t{1} << 16, '\0'), y(std::size_t{1} << 16, '\0');
    bool same = true;
    while (same && length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, x.size()));
        std::size_t gotA = 0, gotB = 0;
        same = ReadSome(fa, x.data(), want, gotA) && ReadSome(fb, y.data(), want, gotB) && gotA == want &&
               gotB == want && std::memcmp(x.data(), y.data(), want) == 0;
        length -= want;
    }
    ::close(fa);
    ::close(fb);
    return same;
}

}  // namespace

DistinctFiles FindDistinctFiles(const std::vector<std::string>& paths) {
    std::vector<std::size_t> sameAs(paths.size(), paths.size());  // the kept path it repeats
    std::vector<bool> copy(paths.size(), false);                  // its bytes begin another's
    std::map<std::pair<dev_t, ino_t>, std::size_t> seen;
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        struct stat st {};
        if (::stat(paths[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto [it, added] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), i);
        if (!added) {
            sameAs[i] = it->second;
            continue;
        }
        Candidate c{i, static_cast<std::uint64_t>(st.st_size), {}};
        // An empty file has no lines to count twice.
        if (c.size > 0 && ReadHead(paths[i], c.size, c.head)) candidates.push_back(std::move(c));
    }

    // Sorted by their heads, the files whose heads begin with a given head follow it directly.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.head < b.head; });
    for (std::size_t a = 0; a < candidates.size(); ++a) {
        for (std::size_t b = a + 1; b < candidates.size(); ++b) {
            const Candidate& x = candidates[a];
            const Candidate& y = candidates[b];
            if (y.head.compare(0, x.head.size(), x.head) != 0) break;
            // The shorter one (of two as long, the one given later) is left out if it begins the other.
            const bool xInY = x.size < y.size || (x.size == y.size && x.index > y.index);
            const Candidate& part = xInY ? x : y;
            const Candidate& whole = xInY ? y : x;
            if (sameAs[part.index] != paths.size() || sameAs[whole.index] != paths.size()) continue;
            const bool begins = part.size <= kHeadBytes || SameStart(paths[part.index], paths[whole.index], part.size);
            if (begins) {
                sameAs[part.index] = whole.index;
                copy[part.index] = true;
            }
        }
    }

    DistinctFiles out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (sameAs[i] == paths.size()) {
            out.read.push_back(i);
            continue;
        }
        std::size_t kept = sameAs[i];
        while (sameAs[kept] != paths.size()) kept = sameAs[kept];
        out.notes.push_back(paths[i] + (copy[i]
                                            ? ": left out, its bytes are all at the start of \"" + paths[kept] + "\""
                                            : ": left out, the same file as \"" + paths[kept] + "\""));
    }
    return out;
}

}  // namespace kestrun::history
