#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/SystemText.h"

namespace kestrun {
namespace {

// The log's messages, the history reader's and the echo service's all end their sentence after
// this text, so it must never bring a full stop or a line end of its own.
TEST(SystemErrorText, NoTrailingBlankControlOrFullStop) {
    EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
    for (int code = 1; code < 134; ++code) {
        const std::string text = SystemErrorText(code);
        ASSERT_FALSE(text.empty()) << code;
        const auto last = static_cast<unsigned char>(text.back());
        EXPECT_TRUE(last > 0x20 && last != 0x7F && last != '.') << code << ": '" << text << "'";
    }
}

}  // namespace
}  // namespace kestrun
