#pragma once

// A time zone for the length of a test: local times in the code under test follow it.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kestrun::test_support {

// Sets TZ (a POSIX rule such as "UTC0", "EST5" or "CET-1CEST,M3.5.0,M10.5.0/3") and restores the
// earlier value, or its absence, at the end of the scope.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
    ~ScopedTimeZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace kestrun::test_support
