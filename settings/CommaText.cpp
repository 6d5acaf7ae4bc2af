#include "settings/CommaText.h"

namespace kestrun {

namespace {

constexpr char Delimiter = ',';
constexpr char Quote = '"';

// Code 1 to 32: a blank or a control character. Code 0 is an ordinary character here.
bool isSeparatorBlank(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

bool needsQuotes(std::string_view item) {
    for (char c : item) {
        if (isSeparatorBlank(c) || c == Quote || c == Delimiter) return true;
    }
    return false;
}

void appendQuoted(std::string& out, std::string_view item) {
    out += Quote;
    for (char c : item) {
        if (c == Quote) out += Quote;
        out += c;
    }
    out += Quote;
}

std::size_t skipBlanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && isSeparatorBlank(text[pos])) ++pos;
    return pos;
}

// Reads the quoted item whose opening quote is at `pos`; returns the position after it.
std::size_t readQuoted(std::string_view text, std::size_t pos, std::string& item) {
    std::size_t from = pos + 1;
    for (;;) {
        const std::size_t quote = text.find(Quote, from);
        if (quote == std::string_view::npos) {
            // Unclosed: everything to the end, less the last character (which a closed item
            // would have spent on its closing quote). Nothing left to drop leaves it empty.
            item.append(text.substr(from));
            if (!item.empty()) item.pop_back();
            return text.size();
        }
        item.append(text.substr(from, quote - from));
        if (quote + 1 < text.size() && text[quote + 1] == Quote) {
            item += Quote;
            from = quote + 2;
            continue;
        }
        return quote + 1;
    }
}

}  // namespace

std::string toCommaText(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    if (items.size() == 1 && items.front().empty()) return {Quote, Quote};
    std::string out;
    for (const std::string& item : items) {
        if (needsQuotes(item)) {
            appendQuoted(out, item);
        } else {
            out += item;
        }
        out += Delimiter;
    }
    out.pop_back();
    return out;
}

std::vector<std::string> fromCommaText(std::string_view text) {
    std::vector<std::string> items;
    std::size_t pos = skipBlanks(text, 0);
    while (pos < text.size()) {
        std::string item;
        if (text[pos] == Quote) {
            pos = readQuoted(text, pos, item);
        } else {
            const std::size_t start = pos;
            while (pos < text.size() && !isSeparatorBlank(text[pos]) && text[pos] != Delimiter) ++pos;
            item.assign(text.substr(start, pos - start));
        }
        items.push_back(std::move(item));
        pos = skipBlanks(text, pos);
        if (pos < text.size() && text[pos] == Delimiter) {
            if (pos + 1 == text.size()) items.emplace_back();
            pos = skipBlanks(text, pos + 1);
        }
    }
    return items;
}

}  // namespace kestrun
