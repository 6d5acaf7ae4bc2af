/*
 * Tests ConfigIni, which reads and writes keyed values by section in an INI file and keeps every
 * line it does not change. Reading never creates the file, and each Write call reaches the disk at
 * once, so tests inspect the bytes straight after the call. A refused write throws
 * ConfigWriteError naming the absolute path. The RefusedWrite fixture checks that a refusal leaves
 * the file and its directory untouched, for several failure kinds. Other tests cover long values,
 * kept and umask-derived permissions, symlinks, rereading after outside edits, and invalid names.
 */
#include "settings/CommaText.h"
#include "settings/ConfigIni.h"
#include "settings/SettingsKeys.h"
#include "tests/settings/test_settings_support.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun {
namespace {

namespace fs = std::filesystem;
namespace key = settings::key;
namespace fallback = settings::fallback;

// The close's writes, in their order, with the values of a window that started without a file.
void writeDefaults(ConfigIni& ini) {
    const std::string_view section = settings::Section;
    // The host comes from DefaultHostName through toCommaText, giving the bare value localhost
    // that DefaultsFile expects.
    ini.WriteString(section, key::Host, toCommaText({std::string(settings::DefaultHostName)}));
    ini.WriteInteger(section, key::SelectedHost, fallback::SelectedHost);
    ini.WriteInteger(section, key::PingNumber, fallback::PingNumber);
    ini.WriteBool(section, key::Limited, fallback::Limited);
    ini.WriteInteger(section, key::Delay, fallback::Delay);
    ini.WriteInteger(section, key::RetryInterval, fallback::RetryInterval);
    ini.WriteBool(section, key::Log, fallback::Log);
    ini.WriteBool(section, key::LoopHosts, fallback::LoopHosts);
    ini.WriteBool(section, key::TimeBasedLogging, fallback::TimeBasedLogging);
    ini.WriteInteger(section, key::LogFileLimit, fallback::LogFileLimit);
    ini.WriteBool(section, key::EnableLogLimit, fallback::EnableLogLimit);
    ini.UpdateFile();
}

using test_support::ModeOf;
using ConfigIniFile = test_support::SettingsFileTest;

TEST_F(ConfigIniFile, CreatingAndReadingTouchNoFile) {
    ConfigIni ini(file);
    EXPECT_EQ(ini.FileName(), file);
    EXPECT_EQ(ini.ReadString("Config", "Host", "localhost"), "localhost");
    EXPECT_EQ(ini.ReadInteger("Config", "PingNumber", 4), 4);
    EXPECT_TRUE(ini.ReadBool("Config", "Limited", true));
    // UpdateFile with nothing written must not create the file.
    ini.UpdateFile();
    EXPECT_TRUE(test_support::FileNames(dir.path()).empty());
}

TEST_F(ConfigIniFile, FileWrittenFromNothingIsExactlyTheHeaderAndTheElevenKeys) {
    ConfigIni ini(file);
    writeDefaults(ini);
    EXPECT_EQ(test_support::ReadAll(file), test_support::DefaultsFile);
    EXPECT_EQ(test_support::FileNames(dir.path()), std::vector<std::string>{"Kestrun.ini"});

    // And the defaults read back from it are the defaults.
    EXPECT_EQ(fromCommaText(ini.ReadString("Config", key::Host, "")), std::vector<std::string>{"localhost"});
    // A fallback of -5 shows the 10 really comes from the file.
    EXPECT_EQ(ini.ReadInteger("Config", key::LogFileLimit, -5), 10);
    EXPECT_TRUE(ini.ReadBool("Config", key::TimeBasedLogging, false));
}

TEST_F(ConfigIniFile, KeepsEveryLineItDoesNotWriteExceptTheValues) {
    // The input mixes line ends, a lowercase [config], a key with blanks around it, a word as a
    // bool, a $-hexadecimal integer and a Log key under [Other]. Limited=True gives whichever
    // default is passed, and $20 reads as 32.
    test_support::WriteAll(file,
                           "; Kestrun settings, edited by hand\n"
                           "[Window]\r\n"
                           "Left=10\r\n"
                           "\r\n"
                           "[config]\n"
                           "  HOST = a,b   \n"
                           "; the next key is not ours\n"
                           "Colour=blue\n"
                           "pingnumber=99\n"
                           "Limited=True\n"
                           "RetryInterval\t=\t$20\n"
                           "\n"
                           "[Other]\n"
                           "Log=keep me\n");
    ConfigIni ini(file);
    EXPECT_EQ(ini.ReadString("Config", "Host", ""), "a,b");
    EXPECT_EQ(ini.ReadInteger("Config", "PingNumber", 4), 99);
    EXPECT_TRUE(ini.ReadBool("Config", "Limited", true));  // a word gives the default
    EXPECT_FALSE(ini.ReadBool("Config", "Limited", false));
    EXPECT_EQ(ini.ReadInteger("Config", "RetryInterval", 10), 32);
    EXPECT_FALSE(ini.ReadBool("Config", "Log", false));  // [Other] is not [Config]
    writeDefaults(ini);
    // Matched lines keep their indent, key spelling, separators and LF, and only the value
    // changes, so the trailing blanks after a,b go. Keys not yet in the section are added with
    // CRLF after its last key, before the blank line.
    EXPECT_EQ(test_support::ReadAll(file),
              "; Kestrun settings, edited by hand\n"
              "[Window]\r\n"
              "Left=10\r\n"
              "\r\n"
              "[config]\n"
              "  HOST = localhost\n"
              "; the next key is not ours\n"
              "Colour=blue\n"
              "pingnumber=4\n"
              "Limited=1\n"
              "RetryInterval\t=\t10\n"
              "SelectedHost=0\r\n"
              "Delay=1\r\n"
              "Log=0\r\n"
              "LoopHosts=0\r\n"
              "TimeBasedLogging=1\r\n"
              "LogFileLimit=10\r\n"
              "EnableLogLimit=0\r\n"
              "\n"
              "[Other]\n"
              "Log=keep me\n");
}

TEST_F(ConfigIniFile, AMissingSectionIsAddedAtTheEnd) {
    test_support::WriteAll(file, "[Other]\nA=1");
    ConfigIni ini(file);
    ini.WriteInteger("Config", "Delay", 5);
    // The last line had no line end, so it gets CRLF before the new section is appended.
    EXPECT_EQ(test_support::ReadAll(file), "[Other]\nA=1\r\n[Config]\r\nDelay=5\r\n");
}

// Each refusal must leave the file as it was and no temporary file beside it.
class RefusedWrite : public ConfigIniFile {
protected:
    // Records the directory listing and content first, so the check can show that the refusal left
    // no extra file and no changed byte.
    void expectRefused(ConfigIni& ini, const fs::path& expectedPath) {
        const auto before = test_support::FileNames(dir.path());
        // A missing file or a directory at that path gives empty content, and the later comparison
        // is then skipped.
        const std::string content = fs::is_regular_file(file) ? test_support::ReadAll(file) : std::string();
        try {
            ini.WriteInteger("Config", "PingNumber", 7);
            ADD_FAILURE() << "the write was not refused";
        } catch (const ConfigWriteError& error) {
            EXPECT_STREQ(error.what(), ("Unable to write to " + expectedPath.string()).c_str());
        }
        EXPECT_EQ(test_support::FileNames(dir.path()), before);
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(test_support::ReadAll(file), content);
        }
    }
};

// Root may write a read-only file; the layer refuses a file without any write bit all the same,
// so this holds for every user, the CI's root included.
TEST_F(RefusedWrite, ReadOnlyFile) {
    ConfigIni ini(file);
    ini.WriteString("Config", "Host", "a");
    ini.WriteInteger("Config", "SelectedHost", 0);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    expectRefused(ini, file);
    EXPECT_EQ(test_support::ReadAll(file), "[Config]\r\nHost=a\r\nSelectedHost=0\r\n");
    // The file mode stays 0444, so the refusal did not change permissions.
    EXPECT_EQ(ModeOf(file), 0444u);
}

TEST_F(RefusedWrite, MissingDirectory) {
    const fs::path inMissing = dir.path() / "no-such-dir" / "Kestrun.ini";
    ConfigIni ini(inMissing);
    expectRefused(ini, inMissing);
    // The refused write did not create the missing directory.
    EXPECT_FALSE(fs::exists(inMissing.parent_path()));
}

TEST_F(RefusedWrite, DirectoryWithoutWriteBits) {
    const fs::path sub = dir.path() / "locked";
    fs::create_directory(sub);
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
    const fs::path inLocked = sub / "Kestrun.ini";
    ConfigIni ini(inLocked);
    expectRefused(ini, inLocked);
    EXPECT_TRUE(test_support::FileNames(sub).empty());
}

// An existing file that cannot be read would be replaced by one holding only the new key.
TEST_F(RefusedWrite, ExistingPathThatIsNoFile) {
    fs::create_directory(file);
    ConfigIni ini(file);
    // A directory at the file's path reads as missing, giving the default.
    EXPECT_EQ(ini.ReadInteger("Config", "PingNumber", 4), 4);
    expectRefused(ini, file);
    EXPECT_TRUE(fs::is_directory(file));
}

// Root reads any file, so as root the write is made from a child process that has dropped to an
// unprivileged user, which the file's mode 0200 then keeps from reading.
TEST_F(RefusedWrite, UnreadableFile) {
    test_support::WriteAll(file, "[Config]\r\nHost=a\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    if (::geteuid() != 0) {
        ConfigIni ini(file);
        expectRefused(ini, file);
    } else {
        constexpr uid_t nobody = 65534;
        // The directory is opened to all and the file is given to the unprivileged user. After the
        // drop, only the missing read bit of mode 0200 can cause the refusal.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
        const auto before = test_support::FileNames(dir.path());
        const int status = test_support::RunInChild([&] {
            // setgroups and setgid run before setuid, because once the user is no longer root
            // those calls would be denied.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) return 3;
            ConfigIni ini(file);
            try {
                ini.WriteInteger("Config", "PingNumber", 7);
            } catch (const ConfigWriteError&) {
                return 0;
            }
            return 1;
        });
        ASSERT_NE(status, -1) << "the child did not exit";
        ASSERT_NE(status, 3) << "could not drop to an unprivileged user";
        EXPECT_EQ(status, 0) << "1: the write was not refused, 2: another error";
        EXPECT_EQ(test_support::FileNames(dir.path()), before);
    }
    // Mode 0600 is restored so the test process can read the file back whether or not it runs as
    // root.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(test_support::ReadAll(file), "[Config]\r\nHost=a\r\n");
}

TEST_F(RefusedWrite, ValueWithALineBreak) {
    test_support::WriteAll(file, "[Config]\r\nHost=a\r\n");
    ConfigIni ini(file);
    // CRLF, a lone LF and a lone CR in a value are each refused.
    for (std::string_view value : {"a\r\nLog=1", "a\nb", "a\r"}) {
        EXPECT_THROW(ini.WriteString("Config", "Host", value), ConfigWriteError);
    }
    EXPECT_EQ(test_support::ReadAll(file), "[Config]\r\nHost=a\r\n");
}

// Expanded against the current directory, with "." and ".." steps folded, as the log's messages are.
TEST_F(RefusedWrite, RelativePathIsReportedInFull) {
    const fs::path inMissing = fs::path("no-such-dir-kestrun") / "Kestrun.ini";
    ASSERT_FALSE(fs::exists(inMissing.parent_path()));
    // All three spellings fold to the same absolute path, which the error message must give.
    for (const fs::path& given : {inMissing, "." / inMissing, "no-such-dir-kestrun-x" / fs::path("..") / inMissing}) {
        SCOPED_TRACE(given.string());
        ConfigIni ini(given);
        expectRefused(ini, fs::current_path() / inMissing);
    }
}

TEST_F(ConfigIniFile, LongValuesReadBackWhole) {
    ConfigIni ini(file);
    std::string value;
    for (int i = 0; value.size() < 5000; ++i) value += static_cast<char>('a' + i % 26);
    // The loop ends on a length of 5000, so the resize only makes that length explicit.
    value.resize(5000);
    ini.WriteString("Config", "Host", value);
    EXPECT_EQ(ini.ReadString("Config", "Host", ""), value);

    // A host list far past 2047 characters of comma text comes back with every host.
    std::vector<std::string> hosts;
    // The 400 hosts of the form host-N.example give well over 2047 characters of comma text, as
    // the assertion checks.
    for (int i = 0; i < 400; ++i) hosts.push_back("host-" + std::to_string(i) + ".example");
    const std::string text = toCommaText(hosts);
    ASSERT_GT(text.size(), 2047u);
    ini.WriteString("Config", "Host", text);
    EXPECT_EQ(fromCommaText(ini.ReadString("Config", "Host", "")), hosts);
}

TEST_F(ConfigIniFile, ReplacingKeepsPermissions) {
    test_support::WriteAll(file, "[Config]\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ConfigIni ini(file);
    ini.WriteInteger("Config", "Delay", 3);
    EXPECT_EQ(ModeOf(file), 0640u);
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    // The expected mode 0604, not 0640, shows the mode is taken from the file again on each write.
    ini.WriteInteger("Config", "Delay", 4);
    EXPECT_EQ(ModeOf(file), 0604u);
    EXPECT_EQ(ini.ReadInteger("Config", "Delay", 1), 4);
}

TEST_F(ConfigIniFile, NewFileGetsTheUmasksMode) {
    // 0640 is 0666 with the umask 027 bits cleared. The old umask is restored before the check, so
    // a failure cannot leak the mask into later tests.
    const mode_t previous = ::umask(027);
    ConfigIni ini(file);
    ini.WriteInteger("Config", "Delay", 3);
    ::umask(previous);
    EXPECT_EQ(ModeOf(file), 0640u);
}

TEST_F(ConfigIniFile, LinkedFileStaysLinked) {
    const fs::path target = dir.path() / "real.ini";
    test_support::WriteAll(target, "[Config]\r\nDelay=1\r\n");
    fs::create_symlink(target, file);
    ConfigIni ini(file);
    ini.WriteInteger("Config", "Delay", 9);
    // The link stays a link, and the new content lands in its target.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(test_support::ReadAll(target), "[Config]\r\nDelay=9\r\n");
}

TEST_F(ConfigIniFile, FileChangedOnDiskIsReadAfresh) {
    ConfigIni ini(file);
    ini.WriteInteger("Config", "Delay", 2);
    test_support::WriteAll(file, "[Config]\r\nDelay=7\r\n");
    // The 7 written by the test shows the value is read from disk again, not served from the
    // earlier write.
    EXPECT_EQ(ini.ReadInteger("Config", "Delay", 1), 7);
}

TEST(ConfigIniNames, InvalidNamesAreAProgrammingError) {
    test_support::TempDir dir;
    ConfigIni ini(dir.path() / "Kestrun.ini");
    // An '=' in a key or a ']' in a section name throws std::invalid_argument, and no file is
    // created.
    EXPECT_THROW(ini.WriteString("Config", "a=b", "1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("Con]fig", "a", "1"), std::invalid_argument);
    EXPECT_TRUE(test_support::FileNames(dir.path()).empty());
}

}  // namespace
}  // namespace kestrun
