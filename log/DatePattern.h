#pragma once

// The short date pattern of a LocaleTimeFormat read part by part. The log writer formats a date by
// this walk and the log reader parses one by it, so the two cannot drift apart.

#include <cstddef>
#include <string>
#include <string_view>

#include "log/LogDateTime.h"

namespace kestrun {

enum class DateField : char {
    Day,    // d (no padding) or dd (two digits)
    Month,  // m / M (no padding) or mm / MM (two digits)
    Year2,  // y or yy: the last two digits of the year
    Year4,  // three or more y: the year in four digits
};

// Calls literal(std::string_view) for copied text (quoted text without its quotes, the date
// separator for a '/', any other character as it is) and field(DateField, int digits) for a field,
// with the least number of digits it is written with. A run of the same letter is one field, upper
// and lower case alike; an unclosed quote runs to the end of the pattern.
template <class Literal, class Field>
void WalkDatePattern(const LocaleTimeFormat& format, Literal&& literal, Field&& field) {
    const std::string& pattern = format.shortDatePattern;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '"' || c == '\'') {
            const std::size_t end = pattern.find(c, i + 1);
            const std::size_t stop = end == std::string::npos ? pattern.size() : end;
            if (stop > i + 1) literal(std::string_view(pattern).substr(i + 1, stop - i - 1));
            i = stop == pattern.size() ? stop : stop + 1;
            continue;
        }
        std::size_t run = 1;
        const char lower = static_cast<char>(c | 0x20);
        if (lower == 'd' || lower == 'm' || lower == 'y') {
            while (i + run < pattern.size() && (pattern[i + run] | 0x20) == lower) ++run;
        }
        if (lower == 'd') {
            field(DateField::Day, run >= 2 ? 2 : 1);
        } else if (lower == 'm') {
            field(DateField::Month, run >= 2 ? 2 : 1);
        } else if (lower == 'y') {
            if (run <= 2)
                field(DateField::Year2, 2);
            else
                field(DateField::Year4, 4);
        } else if (c == '/') {
            literal(std::string_view(format.dateSeparator));
        } else {
            literal(std::string_view(&pattern[i], 1));
        }
        i += run;
    }
}

}  // namespace kestrun
