#include "settings/AppSettings.h"
#include "settings/ConfigIni.h"
#include "tests/settings/test_settings_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrun {
namespace {

namespace fs = std::filesystem;

using test_support::RunInChild;

// A settings object read in the child: 0 when every key reads as its default, 1 otherwise.
int loadsDefaults(const fs::path& file) {
    ConfigIni ini(file);
    AppSettings settings;
    settings.Load(ini);
    return settings == AppSettings{} && !ini.SectionExists("Config") ? 0 : 1;
}

// 0 when the save is refused with ConfigWriteError, 1 when it went through.
int saveIsRefused(const fs::path& file) {
    ConfigIni ini(file);
    try {
        AppSettings{}.Save(ini);
    } catch (const ConfigWriteError&) {
        return 0;
    }
    return 1;
}

using SettingsFileKind = test_support::SettingsFileTest;

// Files that are not regular files: start-up takes the defaults at once (a FIFO without a writer
// used to block the open for good) and the close is refused, leaving the file what it was.
TEST_F(SettingsFileKind, NotARegularFileReadsAsDefaultsAndRefusesTheSave) {
    int listener = -1;
    const struct {
        const char* name;
        std::function<void()> make;
        fs::file_type kind;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, fs::file_type::fifo},
        {"socket",
         [&] {
             listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             ASSERT_GE(listener, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(file.native().size(), sizeof address.sun_path);
             file.native().copy(address.sun_path, sizeof address.sun_path - 1);
             ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ASSERT_EQ(::listen(listener, 1), 0);
         },
         fs::file_type::socket},
        // An endless device: reading it whole would never end.
        {"link to a character device", [&] { fs::create_symlink("/dev/zero", file); }, fs::file_type::character},
        {"directory", [&] { fs::create_directory(file); }, fs::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        fs::remove(file, error);
        c.make();
        ASSERT_EQ(fs::status(file).type(), c.kind);
        EXPECT_EQ(RunInChild([&] { return loadsDefaults(file); }), 0);
        EXPECT_EQ(RunInChild([&] { return saveIsRefused(file); }), 0);
        EXPECT_EQ(fs::status(file).type(), c.kind);
        EXPECT_EQ(test_support::FileNames(dir.path()), std::vector<std::string>{"Kestrun.ini"});
        if (listener >= 0) ::close(listener);
        listener = -1;
    }
}

// A FIFO that a writer holds open with settings in it is still no settings file.
TEST_F(SettingsFileKind, AFifoWithAWriterIsNotRead) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    constexpr std::string_view text = "[Config]\r\nDelay=5\r\n";
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(RunInChild([&] { return loadsDefaults(file); }), 0);
    // Nothing was taken out of the pipe.
    char got[64] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), static_cast<ssize_t>(text.size()));
    ::close(writer);
    ::close(reader);
}

// A sparse file costs no disk, so files around the limit are cheap to make.
void makeSparse(const fs::path& file, std::string_view head, std::int64_t size) {
    test_support::WriteAll(file, head);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

TEST_F(SettingsFileKind, AFileLargerThanTheLimitIsUnreadableAndKept) {
    constexpr std::string_view head = "[Config]\r\nDelay=5\r\n";
    makeSparse(file, head, MaxSettingsFileSize + 1);
    ConfigIni ini(file);
    EXPECT_EQ(ini.ReadInteger("Config", "Delay", 1), 1);
    EXPECT_FALSE(ini.SectionExists("Config"));
    EXPECT_THROW(ini.WriteInteger("Config", "Delay", 6), ConfigWriteError);
    EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(MaxSettingsFileSize + 1));
    EXPECT_EQ(test_support::FileNames(dir.path()), std::vector<std::string>{"Kestrun.ini"});

    // At the limit the file is still read.
    makeSparse(file, head, MaxSettingsFileSize);
    ConfigIni atLimit(file);
    EXPECT_EQ(atLimit.ReadInteger("Config", "Delay", 1), 5);
}

// One load is one reading of the file: the keys read after the first come from that reading, even
// when the file changes between them. A write drops the reading, so the read after it is afresh.
TEST_F(SettingsFileKind, ALoadReadsTheFileOnce) {
    test_support::WriteAll(file, "[Config]\r\nDelay=5\r\nPingNumber=6\r\n[History]\r\nAlert=1\r\n");
    ConfigIni ini(file);
    EXPECT_EQ(ini.ReadInteger("Config", "Delay", 1), 5);
    test_support::WriteAll(file, "[Config]\r\nDelay=7\r\nPingNumber=8\r\n");
    EXPECT_EQ(ini.ReadInteger("Config", "PingNumber", 4), 6);
    EXPECT_TRUE(ini.ReadBool("History", "Alert", false));
    EXPECT_TRUE(ini.SectionExists("History"));

    ini.WriteInteger("Config", "RetryInterval", 9);
    EXPECT_EQ(ini.ReadInteger("Config", "Delay", 1), 7);
    EXPECT_FALSE(ini.SectionExists("History"));
    EXPECT_EQ(test_support::ReadAll(file), "[Config]\r\nDelay=7\r\nPingNumber=8\r\nRetryInterval=9\r\n");
}

// The reading is taken whole: a file that disappears after the first key still gives the rest.
TEST_F(SettingsFileKind, KeysReadAfterTheFileWentComeFromTheOneReading) {
    test_support::WriteAll(file, "[Config]\r\nHost=a,b\r\nLogFileLimit=30\r\n");
    ConfigIni ini(file);
    AppSettings expected;
    expected.hosts = {"a", "b"};
    expected.logFileLimit = 30;
    EXPECT_EQ(ini.ReadString("Config", "Host", ""), "a,b");
    fs::remove(file);
    AppSettings loaded;
    loaded.Load(ini);
    EXPECT_EQ(loaded, expected);
}

// A settings file that is a symbolic link stays one, whether or not its file exists yet.
TEST_F(SettingsFileKind, ADanglingLinkKeepsTheLinkAndTheWriteCreatesItsFile) {
    fs::create_directory(dir.path() / "real");
    const struct {
        const char* name;
        std::vector<std::pair<fs::path, fs::path>> links;  // link, what it holds
        fs::path created;
    } cases[] = {
        {"absolute", {{file, dir.path() / "real" / "a.ini"}}, dir.path() / "real" / "a.ini"},
        {"relative", {{file, "real/b.ini"}}, dir.path() / "real" / "b.ini"},
        {"a chain", {{file, "c1"}, {dir.path() / "c1", "real/c.ini"}}, dir.path() / "real" / "c.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        fs::remove(file, error);
        for (const auto& [link, target] : c.links) fs::create_symlink(target, link);
        EXPECT_EQ(RunInChild([&] { return loadsDefaults(file); }), 0);
        ConfigIni ini(file);
        AppSettings{}.Save(ini);
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(fs::read_symlink(file), c.links.front().second);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(c.created)));
        EXPECT_EQ(test_support::ReadAll(c.created).rfind("[Config]\r\nHost=localhost\r\n", 0), 0u);
        // A second save replaces the file the link now finds.
        AppSettings changed;
        changed.delay = 8;
        changed.Save(ini);
        EXPECT_TRUE(fs::is_symlink(file));
        ConfigIni again(file);
        AppSettings loaded;
        loaded.Load(again);
        EXPECT_EQ(loaded, changed);
    }
}

// A link whose file cannot be made, or a loop of links, refuses the write and keeps the links.
TEST_F(SettingsFileKind, ALinkThatLeadsNowhereRefusesTheWrite) {
    const struct {
        const char* name;
        std::vector<std::pair<fs::path, fs::path>> links;
    } cases[] = {
        {"into a missing directory", {{file, "missing/x.ini"}}},
        {"a loop", {{file, "l1"}, {dir.path() / "l1", "Kestrun.ini"}}},
        {"to itself", {{file, "Kestrun.ini"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : test_support::FileNames(dir.path())) fs::remove(dir.path() / name);
        for (const auto& [link, target] : c.links) fs::create_symlink(target, link);
        const auto before = test_support::FileNames(dir.path());
        EXPECT_EQ(RunInChild([&] { return loadsDefaults(file); }), 0);
        EXPECT_EQ(RunInChild([&] { return saveIsRefused(file); }), 0);
        EXPECT_EQ(test_support::FileNames(dir.path()), before);
        for (const auto& [link, target] : c.links) {
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(fs::read_symlink(link), target);
        }
    }
}

}  // namespace
}  // namespace kestrun
