#pragma once

#include <string>
#include <string_view>

namespace kestrun {

// A transcript line may itself hold line breaks (the header line ends with CR LF). Wherever a
// transcript is shown as console lines, CR LF, a lone CR and a lone LF each end a console line.

// Calls fn(piece) for every piece of `line` cut at CR LF, lone CR and lone LF; the part after the
// last break is a piece too, possibly empty. fn returns whether to go on.
template <typename Fn>
void ForEachLinePiece(std::string_view line, Fn&& fn) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (ch != '\r' && ch != '\n') continue;
        if (!fn(line.substr(start, i - start))) return;
        if (ch == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ++i;
        start = i + 1;
    }
    fn(line.substr(start));
}

// The transcript line as console text: its pieces, each followed by '\n'.
std::string ConsoleText(std::string_view line);

}  // namespace kestrun
