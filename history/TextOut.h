#pragma once

// Text that leaves the program: numbers for files that programs read, CSV cells, JSON strings and
// text shown on a terminal. Every writer of CSV, JSON or terminal text goes through these, so that
// the rules below hold everywhere at once.

#include <string>
#include <string_view>

namespace kestrun::history {

// `value` with `decimals` digits after a dot, whatever the locale says ("37.0", never "37,0").
std::string FixedText(double value, int decimals);

// One CSV cell. A cell beginning with '=', '+', '-' or '@' that is not a number gets a leading
// "'", so that a spreadsheet shows it as text instead of running it as a formula ("-5" and "+1.5"
// stay as they are). The text is escaped as TerminalText (CSV is often read on a terminal), then a
// cell holding a comma or a quote is quoted.
std::string CsvCell(std::string_view text);

// A JSON string with its quotes, always valid UTF-8: each byte that is not part of a valid UTF-8
// sequence becomes U+FFFD; control characters (C0, DEL and C1) are written as \u escapes.
std::string JsonString(std::string_view text);

// Outside text (a host name from a log, a file name) as it may be shown on a terminal: control
// characters and bytes that are not valid UTF-8 become escapes ("\x1b", "\xff"; a C1 control as
// "\u009b"), and a backslash doubles, so that nothing in the text acts on the terminal and what is
// shown reads back unambiguously.
std::string TerminalText(std::string_view text);

}  // namespace kestrun::history
