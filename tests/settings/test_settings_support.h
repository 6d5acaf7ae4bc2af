#pragma once

// What the settings tests share: a scratch directory holding the settings file, the file a first
// close writes, file modes, and child processes (scratch directories, whole-file reads and
// children come from the test support library).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace kestrun::test_support {

// The file a window writes at its first close when it started without one: the eleven keys.
inline constexpr std::string_view DefaultsFile =
    "[Config]\r\n"
    "Host=localhost\r\n"
    "SelectedHost=0\r\n"
    "PingNumber=4\r\n"
    "Limited=1\r\n"
    "Delay=1\r\n"
    "RetryInterval=10\r\n"
    "Log=0\r\n"
    "LoopHosts=0\r\n"
    "TimeBasedLogging=1\r\n"
    "LogFileLimit=10\r\n"
    "EnableLogLimit=0\r\n";

// A fresh scratch directory for each test, and the settings file's place in it (not created).
class SettingsFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir.path() / "Kestrun.ini";
};

// The permission bits of a file or directory.
inline mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace kestrun::test_support
