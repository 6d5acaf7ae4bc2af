/*
 * Rewrites a transcript line's breaks as '\n': "a\r\nb" gives "a\nb\n", and the final piece gets
 * one too.
 */
#include "log/LineBreaks.h"

namespace kestrun {

std::string ConsoleText(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    ForEachLinePiece(line, [&](std::string_view piece) {
        text.append(piece);
        text += '\n';
        return true;
    });
    return text;
}

}  // namespace kestrun
