#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrun {

// The INI text of the settings file, as pure functions over the whole text.
//
// Reading:
//  - lines end in LF or CR LF (a lone CR at the very end of the text ends the last line too);
//  - a line whose first non-blank character is "[" opens a section, named by the text up to the
//    next "]" (or the end of the line), blanks trimmed; a line whose first non-blank character is
//    ";" is a comment; any other line holding "=" is a key line, its key the text before the
//    first "=" and its value the text after it, blanks (space, tab) trimmed off both;
//  - section and key names are compared without regard to ASCII letter case;
//  - only the first section of a name counts, and in it the first line of a key;
//  - the value is returned exactly as written apart from the trimming: no quotes are removed and
//    nothing after a ";" is taken for a comment;
//  - a UTF-8 byte order mark at the start of the text is skipped.
//
// Writing one value changes nothing else in the text:
//  - an existing key line keeps everything up to and including the "=" and the blanks after it,
//    and its own line end; only the value after them is replaced;
//  - a missing key is added as "key=value" after the last key line of its section (right after
//    the header when the section has none), a missing section as "[section]" and the key line at
//    the end of the text; added lines end in CR LF, and a last line without a line end gets one
//    (CR LF) before anything is added after it. Existing lines keep their own line ends, so a
//    file written with LF endings keeps them on every line it had.

// True for a name that can be written and found again: not empty, no CR or LF, no leading or
// trailing blank; a key also holds no "=" and does not begin with "[" or ";"; a section holds
// no "]".
bool isValidIniSectionName(std::string_view section);
bool isValidIniKeyName(std::string_view key);

// The value of `key` in `section`, or nothing when the section or the key is missing.
// A key that is present with an empty value gives the empty text.
std::optional<std::string> findIniValue(std::string_view text, std::string_view section, std::string_view key);

// True when the text holds a header of `section`.
bool hasIniSection(std::string_view text, std::string_view section);

// The text with `key` in `section` set to `value`. Names must pass the checks above and the
// value must hold no CR or LF; otherwise std::invalid_argument is thrown.
std::string setIniValue(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

}  // namespace kestrun
