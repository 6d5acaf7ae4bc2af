#include "settings/IniText.h"

#include <stdexcept>
#include <vector>

#include "common/SystemText.h"

namespace kestrun {

namespace {

constexpr std::string_view NewLine = "\r\n";
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}


bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

enum class LineKind { Blank, Section, Comment, Key, Other };

// How a line ends. A lone CR counts only at the very end of the text, where it is the first half
// of an ending that was cut off; anywhere else a CR not followed by LF is part of the line.
enum class LineEnd { Complete, LoneCr, Missing };

struct Line {
    std::size_t begin = 0;         // first byte of the line (the BOM included on the first line)
    std::size_t contentBegin = 0;  // first byte of its content
    std::size_t contentEnd = 0;    // one past its content, before CR LF / LF
    std::size_t end = 0;           // one past its line end
    LineEnd lineEnd = LineEnd::Missing;
    LineKind kind = LineKind::Blank;
    std::string_view name;       // section or key name, trimmed
    std::size_t valueBegin = 0;  // key lines: first byte of the value (after "=" and blanks)
};

Line classify(std::string_view text, Line line) {
    const std::string_view content = text.substr(line.contentBegin, line.contentEnd - line.contentBegin);
    const std::string_view lead = trimBlanks(content);
    if (lead.empty()) {
        line.kind = LineKind::Blank;
    } else if (lead.front() == '[') {
        line.kind = LineKind::Section;
        std::string_view inner = lead.substr(1);
        if (const auto close = inner.find(']'); close != std::string_view::npos) inner = inner.substr(0, close);
        line.name = trimBlanks(inner);
    } else if (lead.front() == ';') {
        line.kind = LineKind::Comment;
    } else if (const auto eq = content.find('='); eq != std::string_view::npos) {
        line.kind = LineKind::Key;
        line.name = trimBlanks(content.substr(0, eq));
        std::size_t value = eq + 1;
        while (value < content.size() && isBlank(content[value])) ++value;
        line.valueBegin = line.contentBegin + value;
    } else {
        line.kind = LineKind::Other;
    }
    return line;
}

std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        line.contentBegin = pos;
        if (pos == 0 && text.starts_with(ByteOrderMark)) line.contentBegin = ByteOrderMark.size();
        const std::size_t lf = text.find('\n', line.contentBegin);
        if (lf != std::string_view::npos) {
            line.end = lf + 1;
            line.contentEnd = lf;
            line.lineEnd = LineEnd::Complete;
            if (line.contentEnd > line.contentBegin && text[line.contentEnd - 1] == '\r') --line.contentEnd;
        } else {
            line.end = text.size();
            line.contentEnd = text.size();
            line.lineEnd = LineEnd::Missing;
            if (line.contentEnd > line.contentBegin && text[line.contentEnd - 1] == '\r') {
                --line.contentEnd;
                line.lineEnd = LineEnd::LoneCr;
            }
        }
        lines.push_back(classify(text, line));
        pos = line.end;
    }
    return lines;
}

struct Location {
    std::optional<std::size_t> section;  // index of the section's header line
    std::optional<std::size_t> key;      // index of the key's line
    std::size_t lastEntry = 0;           // last key line of the section, or its header
};

Location locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Location where;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == LineKind::Section) {
            if (where.section) break;  // only the first section of the name counts
            if (sameName(line.name, section)) {
                where.section = i;
                where.lastEntry = i;
            }
        } else if (where.section && line.kind == LineKind::Key) {
            where.lastEntry = i;
            if (!where.key && sameName(line.name, key)) where.key = i;
        }
    }
    return where;
}

// The text that finishes a cut-off last line before something is added after it.
std::string_view completion(const Line& line) {
    switch (line.lineEnd) {
        case LineEnd::Complete: return {};
        case LineEnd::LoneCr: return "\n";
        case LineEnd::Missing:
            // A text that is only a byte order mark has nothing to end.
            return line.contentEnd > line.contentBegin ? NewLine : std::string_view{};
    }
    return {};
}

}  // namespace

bool isValidIniSectionName(std::string_view section) {
    return !section.empty() && trimBlanks(section).size() == section.size() && !hasLineBreak(section) &&
           section.find(']') == std::string_view::npos;
}

bool isValidIniKeyName(std::string_view key) {
    return !key.empty() && trimBlanks(key).size() == key.size() && !hasLineBreak(key) &&
           key.find('=') == std::string_view::npos && key.front() != '[' && key.front() != ';';
}

std::optional<std::string> findIniValue(std::string_view text, std::string_view section, std::string_view key) {
    const std::vector<Line> lines = splitLines(text);
    const Location where = locate(lines, section, key);
    if (!where.key) return std::nullopt;
    const Line& line = lines[*where.key];
    return std::string(trimBlanks(text.substr(line.valueBegin, line.contentEnd - line.valueBegin)));
}

bool hasIniSection(std::string_view text, std::string_view section) {
    return locate(splitLines(text), section, {}).section.has_value();
}

std::string setIniValue(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
    if (!isValidIniSectionName(section)) throw std::invalid_argument("Invalid settings section name");
    if (!isValidIniKeyName(key)) throw std::invalid_argument("Invalid settings key name");
    if (hasLineBreak(value)) throw std::invalid_argument("A settings value cannot hold a line break");

    const std::vector<Line> lines = splitLines(text);
    const Location where = locate(lines, section, key);
    std::string out;
    out.reserve(text.size() + section.size() + key.size() + value.size() + 8);

    if (where.key) {
        const Line& line = lines[*where.key];
        out.append(text.substr(0, line.valueBegin));
        out.append(value);
        out.append(text.substr(line.contentEnd));
        return out;
    }

    const auto appendKeyLine = [&] {
        out.append(key);
        out += '=';
        out.append(value);
        out.append(NewLine);
    };

    if (where.section) {
        const Line& after = lines[where.lastEntry];
        out.append(text.substr(0, after.end));
        out.append(completion(after));
        appendKeyLine();
        out.append(text.substr(after.end));
        return out;
    }

    out.append(text);
    if (!lines.empty()) out.append(completion(lines.back()));
    out += '[';
    out.append(section);
    out += ']';
    out.append(NewLine);
    appendKeyLine();
    return out;
}

}  // namespace kestrun
