/*
 * Checks ParseTimeArgument on a table of texts, each with the milliseconds since 1970 UTC it must
 * give, or nullopt where the text must be refused.
 */
#include <gtest/gtest.h>

#include <optional>

#include "cli/CliTime.h"
#include "tests/support/time_zone.h"

namespace kestrun::cli {
namespace {

TEST(CliTimeTest, IsoTimesWithAndWithoutOffset) {
    // EST5 pins local time five hours behind UTC with no daylight rule, so local 09:05:09 is kUtc
    // and the bare date, local midnight, is kUtc less 9 h 5 min 9 s.
    const test_support::ScopedTimeZone zone("EST5");
    constexpr std::int64_t kUtc = 1'772'892'309'000;  // 2026-03-07 14:05:09 UTC
    const struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } rows[] = {
        {"2026-03-07T14:05:09Z", kUtc},
        {"2026-03-07T14:05:09.250Z", kUtc + 250},
        {"2026-03-07T15:05:09+01:00", kUtc},
        {"2026-03-07T09:05:09-0500", kUtc},
        {"2026-03-07T09:05:09", kUtc},  // local: five hours behind
        {"2026-03-07 09:05:09", kUtc},
        {"2026-03-07T09:05", kUtc - 9000},
        {"2026-03-07", kUtc - (9 * 3600 + 5 * 60 + 9) * 1000LL},
        {"2026-02-30", std::nullopt},
        {"2026-03-07T24:00:00", std::nullopt},
        {"2026-03-07T14:05:09+1", std::nullopt},
        {"2026-03-07T14:05:09 ", std::nullopt},
        {"2026-3-7", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(ParseTimeArgument(r.text), r.ms) << r.text;
}

}  // namespace
}  // namespace kestrun::cli
