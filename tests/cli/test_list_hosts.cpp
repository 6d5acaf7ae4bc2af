// The host list kestrun-cli --list-hosts prints for the shell completion, read from settings files
// as the window reads them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/ListHosts.h"

namespace kestrun {
namespace {

class ListHosts : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/kestrun-list-hosts.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // What PrintHostList writes for a settings file holding `text` (none when `text` is null).
    std::string Printed(const char* text) {
        const std::filesystem::path file = dir_ / "Kestrun.ini";
        std::filesystem::remove(file);
        if (text != nullptr) std::ofstream(file, std::ios::binary) << text;
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = ::open_memstream(&buffer, &size);
        EXPECT_NE(out, nullptr);
        EXPECT_TRUE(PrintHostList(file, out));
        std::fclose(out);
        std::string printed(buffer, size);
        std::free(buffer);
        return printed;
    }

    std::filesystem::path dir_;
};

TEST_F(ListHosts, OneHostPerLineAsTheWindowListsThem) {
    const struct {
        const char* file;
        std::string printed;
    } cases[] = {
        {nullptr, "localhost\n"},                    // no file: the window's default list
        {"[Config]\r\nDelay=2\r\n", "localhost\n"},  // no Host key: the same
        {"[Config]\r\nHost=\r\n", ""},               // an empty list
        {"[Config]\r\nHost=a.invalid,::1,127.0.0.1\r\n", "a.invalid\n::1\n127.0.0.1\n"},
        // quoting of the comma text: a space, a comma, a doubled quote; an empty item is skipped
        {"[Config]\r\nHost=\"two words\",\"a,b\",,\"say \"\"hi\"\"\"\r\n", "two words\na,b\nsay \"hi\"\n"},
        {"[Other]\r\nHost=x\r\n", "localhost\n"},  // another section's key is not ours
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file == nullptr ? "(no file)" : c.file);
        EXPECT_EQ(Printed(c.file), c.printed);
    }
}

TEST_F(ListHosts, AFailedWriteIsReported) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
    EXPECT_FALSE(PrintHostList(dir_ / "missing.ini", full));
    std::fclose(full);
}

}  // namespace
}  // namespace kestrun
