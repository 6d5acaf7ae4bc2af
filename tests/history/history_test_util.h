#pragma once

// Sample sequences written as text for the history tests: "R12" a reply of 12 ms, "T" a time-out,
// "N" a failed look-up, "|" a new session, "~" a gap of six minutes, "b:" before a token names the
// host (default "a"). Samples are one second apart, from t = 0.

#include <clocale>
#include <ctime>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "history/Sample.h"
#include "log/LogDateTime.h"

namespace kestrun::test_support {

// Milliseconds since 1970 of a UTC date-time.
inline std::int64_t UtcMs(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<std::int64_t>(::timegm(&tm)) * 1000 + ms;
}

// The date and time format of the C locale, by the log writer's own rules.
inline LocaleTimeFormat CFormat() {
    const std::string saved = std::setlocale(LC_TIME, nullptr);
    std::setlocale(LC_TIME, "C");
    const LocaleTimeFormat f = LocaleTimeFormat::FromCurrentLocale();
    std::setlocale(LC_TIME, saved.c_str());
    return f;
}

struct Step {
    std::string host;
    std::uint64_t session = 0;
    history::Sample sample;
};

inline std::vector<Step> ParseSteps(const std::string& text, std::int64_t stepMs = 1000) {
    std::vector<Step> steps;
    std::istringstream in(text);
    std::string token;
    std::int64_t t = 0;
    std::uint64_t session = 0;
    while (in >> token) {
        if (token == "|") {
            ++session;
            continue;
        }
        if (token == "~") {
            t += 6 * 60 * 1000;
            continue;
        }
        Step step;
        step.host = "a";
        if (token.size() > 2 && token[1] == ':') {
            step.host = token.substr(0, 1);
            token = token.substr(2);
        }
        step.session = session;
        step.sample.wallMs = step.sample.steadyMs = t;
        switch (token[0]) {
            case 'R':
                step.sample.outcome = history::Outcome::Reply;
                step.sample.rttMs = std::stoi(token.substr(1));
                step.sample.ttl = 64;
                break;
            case 'T': step.sample.outcome = history::Outcome::Timeout; break;
            default: step.sample.outcome = history::Outcome::NotFound; break;
        }
        // A failed look-up is a session of its own.
        if (step.sample.outcome == history::Outcome::NotFound) {
            step.session = ++session;
            ++session;
        }
        steps.push_back(step);
        t += stepMs;
    }
    return steps;
}

}  // namespace kestrun::test_support
