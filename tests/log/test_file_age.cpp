/*
 * Checks how a local date-time is packed into a 32-bit file-age stamp and unpacked again, and how
 * that stamp is read from a file's last-write time. The tests build LocalDateTime values and
 * either pack them with PackFileAge or set them on a file with SetMtime and read them back through
 * FileAge. They then compare the stamp's bits, or the date-time that FileAgeToDateTime returns.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "log/FileAge.h"
#include "tests/log/test_log_util.h"

namespace kestrun {
namespace {

using test_support::TempDir;
using test_support::SetMtime;
using test_support::WriteAll;

struct PackCase {
    LocalDateTime t;
    std::uint32_t expected;  // bits worked out from the layout by hand
};

TEST(PackFileAge, BitLayout) {
    // The expected words follow the top case's shifts: years since 1980 from bit 25, month from
    // 21, day from 16, hour from 11, minute from 5, and halved seconds in the low five bits, so 59
    // s packs as 29. Milliseconds never enter the stamp.
    const PackCase cases[] = {
        // 1980-01-01 00:00:00: year 0, month 1, day 1
        {{1980, 1, 1, 0, 0, 0, 0}, (1u << 21) | (1u << 16)},
        // 2009-03-07 14:05:09: (29 << 9 | 3 << 5 | 7) = 0x3A67; (14 << 11 | 5 << 5 | 4) = 0x70A4
        {{2009, 3, 7, 14, 5, 9, 42}, 0x3A6770A4u},
        // 2107-12-31 23:59:59: every field at its top; bit 31 set
        {{2107, 12, 31, 23, 59, 59, 999}, (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u},
    };
    for (const PackCase& c : cases) {
        const auto stamp = PackFileAge(c.t);
        ASSERT_TRUE(stamp.has_value());
        EXPECT_EQ(static_cast<std::uint32_t>(*stamp), c.expected);
        // A packed stamp cannot be zero because its day field is at least 1, and the ping-log
        // tests read a zero start age as having no stamp.
        EXPECT_NE(*stamp, 0);
    }
    // Seven year bits cover 1980 to 2107, so a year just outside that range gives no stamp rather
    // than a wrapped one.
    EXPECT_FALSE(PackFileAge({1979, 12, 31, 23, 59, 59, 0}).has_value());
    EXPECT_FALSE(PackFileAge({2108, 1, 1, 0, 0, 0, 0}).has_value());
}

TEST(PackFileAge, TwoSecondResolution) {
    const auto even = PackFileAge({2009, 3, 7, 14, 5, 8, 0});
    const auto odd = PackFileAge({2009, 3, 7, 14, 5, 9, 999});
    const auto next = PackFileAge({2009, 3, 7, 14, 5, 10, 0});
    ASSERT_TRUE(even && odd && next);
    // 9.999 s and 8 s share a stamp because the second is halved and its remainder and
    // milliseconds are dropped, so unpacking gives back the even second below.
    EXPECT_EQ(*even, *odd);
    EXPECT_NE(*odd, *next);
    EXPECT_EQ(FileAgeToDateTime(*odd), (LocalDateTime{2009, 3, 7, 14, 5, 8, 0}));
    EXPECT_EQ(FileAgeToDateTime(*PackFileAge({2107, 12, 31, 23, 59, 59, 0})),
              (LocalDateTime{2107, 12, 31, 23, 59, 58, 0}));
}

TEST(FileAge, FromTheFilesLastWriteTime) {
    TempDir dir;
    const std::string name = dir.file("Log.txt");
    WriteAll(name, "x");
    SetMtime(name, {2009, 3, 7, 14, 5, 9, 900});
    const auto stamp = FileAge(name);
    ASSERT_TRUE(stamp.has_value());
    // A last-write time of 9.900 s reads back as 8 s, the same truncation PackFileAge applies.
    EXPECT_EQ(FileAgeToDateTime(*stamp), (LocalDateTime{2009, 3, 7, 14, 5, 8, 0}));

    SetMtime(name, {2009, 3, 7, 14, 5, 10, 0});
    EXPECT_EQ(FileAgeToDateTime(*FileAge(name)), (LocalDateTime{2009, 3, 7, 14, 5, 10, 0}));
}

TEST(FileAge, NoneForMissingFileDirectoryOrTimeOutsideTheStampsYears) {
    TempDir dir;
    EXPECT_FALSE(FileAge(dir.file("missing.txt")).has_value());
    // A directory gives no stamp, and neither does an empty path.
    EXPECT_FALSE(FileAge(dir.path().string()).has_value());
    EXPECT_FALSE(FileAge("").has_value());
    const std::string old = dir.file("old.txt");
    WriteAll(old, "");
    // A file that exists but whose time falls before 1980 also gives no stamp.
    SetMtime(old, {1975, 6, 1, 12, 0, 0, 0});
    EXPECT_FALSE(FileAge(old).has_value());
}

}  // namespace
}  // namespace kestrun
