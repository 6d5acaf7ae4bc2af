#pragma once

// Small text helpers every layer shares: header-only, exported by kestrun_common.

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace kestrun {

// The system's text for an errno value as messages carry it: trailing blanks, control characters
// and full stops removed, so a caller can end its own sentence. GNU strerror_r returns the text,
// which may be a static string rather than the buffer it was given.
inline std::string SystemErrorText(int error) {
    char buffer[256];
    std::string text = ::strerror_r(error, buffer, sizeof buffer);
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.back());
        if (c > 0x20 && c != 0x7F && c != '.') break;
        text.pop_back();
    }
    return text;
}

// ASCII-only lower case: names in settings files and address texts fold this way whatever the
// locale says.
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A file's name as error messages show it: expanded against the current directory, with "." and
// ".." steps folded away by the text alone; the name as given when the current directory cannot
// be read.
inline std::string FullPathText(const std::filesystem::path& name) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(name, error);
    return error ? name.string() : full.lexically_normal().string();
}

}  // namespace kestrun
