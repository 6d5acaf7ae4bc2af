/*
 * Tests AppSettings.Load and Save against a real settings file through ConfigIni. Each load case
 * pairs a file text with a lambda that turns a default-built record into the expected one, and
 * loading must leave the file's bytes as they were. Save tests compare exact bytes: the eleven
 * [Config] keys for defaults, and a [History] section added once one of its values leaves its
 * default and kept afterwards. Round trips must change no byte, and a save cut short by a
 * file-size limit must leave exactly the keys written before the refused one.
 */
#include "settings/AppSettings.h"
#include "settings/ConfigIni.h"
#include "tests/settings/test_settings_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace kestrun {
namespace {

namespace fs = std::filesystem;

using test_support::DefaultsFile;

class AppSettingsFile : public test_support::SettingsFileTest {
protected:
    // Each call opens a fresh ConfigIni on the fixture's file, so every load and save works from
    // the file as it is on disk.
    AppSettings load() {
        ConfigIni ini(file);
        AppSettings settings;
        settings.Load(ini);
        return settings;
    }
    void save(const AppSettings& settings) {
        ConfigIni ini(file);
        settings.Save(ini);
    }
};

TEST_F(AppSettingsFile, MissingFileGivesTheDefaultsAndTouchesNothing) {
    AppSettings loaded;
    // The record starts away from its defaults, so the comparison proves Load resets every field
    // when the file is missing.
    loaded.hosts = {"x"};
    loaded.delay = 99;
    loaded.outageThreshold = 50;
    loaded.alert = true;
    ConfigIni ini(file);
    loaded.Load(ini);
    EXPECT_EQ(loaded, AppSettings{});
    EXPECT_EQ(loaded.hosts, std::vector<std::string>{"localhost"});
    // An empty directory shows that loading created no file.
    EXPECT_TRUE(test_support::FileNames(dir.path()).empty());
}

// Each case: the file's text and how the record differs from the defaults after loading it.
struct LoadCase {
    const char* name;
    std::string_view text;
    // Edits a default-built record into the expected one; a lambda that does nothing means every
    // field stays at its default.
    std::function<void(AppSettings&)> expect;
};

// The cases show integer reading rules: "$10" reads as hexadecimal 16, "-0x2" as -2, and "-1" or
// "2" as true for a bool. OutageThreshold keeps its default outside 1 to 1000, and KeepDays
// outside 1 to 3650.
const LoadCase LoadCases[] = {
    {"every [Config] key",
     "[Config]\r\nHost=a,\"b c\",\r\nSelectedHost=2\r\nPingNumber=7\r\nLimited=0\r\nDelay=3\r\n"
     "RetryInterval=20\r\nLog=1\r\nLoopHosts=1\r\nTimeBasedLogging=0\r\nLogFileLimit=5\r\nEnableLogLimit=1\r\n",
     [](AppSettings& s) {
         // The trailing comma after "b c" adds the empty third host.
         s.hosts = {"a", "b c", ""};
         s.selectedHost = 2;
         s.pingNumber = 7;
         s.limited = false;
         s.delay = 3;
         s.retryInterval = 20;
         s.log = true;
         s.loopHosts = true;
         s.timeBasedLogging = false;
         s.logFileLimit = 5;
         s.enableLogLimit = true;
     }},
    {"unreadable values keep their defaults",
     "[Config]\nPingNumber=four\nLimited=True\nDelay=\nLog=yes\nLogFileLimit= 12x\n", [](AppSettings&) {}},
    {"integers in the other forms ReadInteger reads", "[config]\nDELAY=$10\nretryinterval=-0x2\nLog=-1\n",
     [](AppSettings& s) {
         // [config] and DELAY match regardless of letter case.
         s.delay = 16;
         s.retryInterval = -2;
         s.log = true;
     }},
    {"an empty host list", "[Config]\nHost=\n", [](AppSettings& s) { s.hosts.clear(); }},
    {"keys of another section are not ours", "[Other]\nDelay=5\n[History]\nDelay=6\n", [](AppSettings&) {}},
    {"both [History] keys", "[History]\r\nOutageThreshold=12\r\nAlert=1\r\n",
     [](AppSettings& s) {
         s.outageThreshold = 12;
         s.alert = true;
     }},
    {"the outage threshold's lowest", "[History]\nOutageThreshold=1\n", [](AppSettings& s) { s.outageThreshold = 1; }},
    {"the outage threshold's highest", "[History]\nOutageThreshold=1000\n",
     [](AppSettings& s) { s.outageThreshold = 1000; }},
    {"an outage threshold of 0", "[History]\nOutageThreshold=0\nAlert=0\n", [](AppSettings&) {}},
    {"an outage threshold above the range", "[History]\nOutageThreshold=1001\n", [](AppSettings&) {}},
    {"a negative outage threshold", "[History]\nOutageThreshold=-5\n", [](AppSettings&) {}},
    {"an outage threshold that is no number", "[History]\nOutageThreshold=many\nAlert=on\n", [](AppSettings&) {}},
    {"an alert of any other integer", "[History]\nAlert=2\n", [](AppSettings& s) { s.alert = true; }},
    {"days kept, lowest", "[History]\nKeepDays=1\n", [](AppSettings& s) { s.keepDays = 1; }},
    {"days kept, highest", "[History]\nKeepDays=3650\n", [](AppSettings& s) { s.keepDays = 3650; }},
    {"days kept of 0", "[History]\nKeepDays=0\n", [](AppSettings&) {}},
    {"days kept above the range", "[History]\nKeepDays=3651\n", [](AppSettings&) {}},
    {"days kept that are no number", "[History]\nKeepDays=90d\n", [](AppSettings&) {}},
};

TEST_F(AppSettingsFile, LoadsEachKeyWithItsDefaultWhenUnreadable) {
    for (const LoadCase& c : LoadCases) {
        // The trace names the failing case, since all cases run in one test on the same file.
        SCOPED_TRACE(c.name);
        test_support::WriteAll(file, c.text);
        AppSettings expected;
        c.expect(expected);
        EXPECT_EQ(load(), expected);
        EXPECT_EQ(test_support::ReadAll(file), c.text);  // loading writes nothing
    }
}

TEST_F(AppSettingsFile, DefaultsWrittenFromNothingAreTheElevenKeysOnly) {
    save(AppSettings{});
    // Only Kestrun.ini is in the directory, so no temporary or backup file remains after the save.
    EXPECT_EQ(test_support::ReadAll(file), DefaultsFile);
    EXPECT_EQ(test_support::FileNames(dir.path()), std::vector<std::string>{"Kestrun.ini"});
}

TEST_F(AppSettingsFile, AFileOfDefaultsStaysByteForByte) {
    // Written by an earlier close, and the same with LF line ends and a comment of the user's own.
    std::string withLf = "; mine\n";
    // withLf drops every CR and adds a leading comment line. Saving what was loaded from it must
    // keep both the LF line ends and the comment.
    for (char c : DefaultsFile) {
        if (c != '\r') withLf += c;
    }
    for (const std::string& text : {std::string(DefaultsFile), withLf}) {
        test_support::WriteAll(file, text);
        save(load());
        EXPECT_EQ(test_support::ReadAll(file), text);
    }
}

TEST_F(AppSettingsFile, RoundTrips) {
    AppSettings changed;
    changed.hosts = {"a", "b,c", "", "d\"e", " f"};
    changed.selectedHost = 3;
    changed.pingNumber = 100;
    changed.limited = false;
    changed.delay = 0;
    changed.retryInterval = 999;
    changed.log = true;
    changed.loopHosts = true;
    changed.timeBasedLogging = false;
    changed.logFileLimit = 2147483647;
    changed.enableLogLimit = true;
    AppSettings onlyThreshold;
    onlyThreshold.outageThreshold = 1000;
    AppSettings onlyAlert;
    onlyAlert.alert = true;
    AppSettings lowest;
    lowest.outageThreshold = 1;
    // This is written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
    lowest.pingNumber = -2147483647 - 1;
    lowest.keepDays = 1;
    AppSettings onlyKeepDays;
    onlyKeepDays.keepDays = 3650;
    for (const AppSettings& settings : {changed, onlyThreshold, onlyAlert, lowest, onlyKeepDays}) {
        // Each record starts from no file, so whether [History] is written depends only on that
        // record, not on the previous save.
        std::filesystem::remove(file);
        save(settings);
        EXPECT_EQ(load(), settings);
        // Saving what was loaded changes no byte.
        const std::string written = test_support::ReadAll(file);
        save(load());
        EXPECT_EQ(test_support::ReadAll(file), written);
    }
}

TEST_F(AppSettingsFile, IpvSixHostsAreStoredAsTyped) {
    AppSettings settings;
    settings.hosts = {"::1", "fe80::1%lo", "[fd00:77::2]", "localhost"};
    settings.selectedHost = 2;
    save(settings);
    const std::string written = test_support::ReadAll(file);
    // The IPv6 forms, with colons, a % zone and brackets, are stored with no quotes added.
    EXPECT_NE(written.find("\r\nHost=::1,fe80::1%lo,[fd00:77::2],localhost\r\n"), std::string::npos) << written;
    EXPECT_EQ(load(), settings);
}

TEST_F(AppSettingsFile, HistoryFollowsTheElevenKeysOnlyWhenNotDefault) {
    // Any one value of the section off its default writes the whole section.
    const struct {
        void (*change)(AppSettings&);
        std::string_view section;
    } cases[] = {
        {[](AppSettings& s) { s.alert = true; }, "[History]\r\nOutageThreshold=3\r\nAlert=1\r\nKeepDays=90\r\n"},
        {[](AppSettings& s) { s.keepDays = 7; }, "[History]\r\nOutageThreshold=3\r\nAlert=0\r\nKeepDays=7\r\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        AppSettings settings;
        c.change(settings);
        save(settings);
        EXPECT_EQ(test_support::ReadAll(file), std::string(DefaultsFile) + std::string(c.section));
    }
}

TEST_F(AppSettingsFile, HistoryOnceWrittenIsRewrittenAndNeverDeleted) {
    AppSettings settings;
    settings.outageThreshold = 7;
    // The first save writes [History] because 7 is not the default, and the next save then
    // rewrites that section rather than dropping it.
    save(settings);
    // Back to the defaults: the section stays and holds them.
    save(AppSettings{});
    EXPECT_EQ(test_support::ReadAll(file),
              std::string(DefaultsFile) + "[History]\r\nOutageThreshold=3\r\nAlert=0\r\nKeepDays=90\r\n");

    // A section the user wrote, with a value that reads as the default, is rewritten in place.
    test_support::WriteAll(file, "[History]\nOutageThreshold=abc\nNote=kept\n");
    save(load());
    EXPECT_EQ(test_support::ReadAll(file),
              "[History]\nOutageThreshold=3\nNote=kept\nAlert=0\r\nKeepDays=90\r\n" + std::string(DefaultsFile));
}

// Runs `save` in a child process whose files may not grow beyond `limit` bytes, so the write
// that would make the file longer is refused by the system. True when the save threw
// ConfigWriteError.
bool saveWithFileSizeLimit(const fs::path& file, const AppSettings& settings, rlim_t limit) {
    // The work runs in a child so the size limit and the ignored SIGXFSZ apply only there.
    // Ignoring the signal turns an over-limit write into a failed call instead of a killed
    // process.
    const int status = test_support::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return 3;
        ConfigIni ini(file);
        try {
            settings.Save(ini);
        } catch (const ConfigWriteError&) {
            return 0;
        }
        return 1;
    });
    EXPECT_TRUE(status == 0 || status == 1) << "status " << status << " (3: setrlimit failed, 2: another error)";
    return status == 0;
}

TEST_F(AppSettingsFile, TheFirstRefusedKeyEndsTheSaveWithTheEarlierKeysWritten) {
    AppSettings settings;
    settings.hosts = {"a", "b"};
    settings.delay = 5;
    settings.outageThreshold = 9;
    settings.alert = true;

    // The file after each of the fourteen writes, taken from a save that is let through.
    std::vector<std::string> after;
    {
        test_support::TempDir other;
        const fs::path reference = other.path() / "Kestrun.ini";
        // Log=1 in the starting file makes the Log write replace one digit with another. That step
        // does not change the size, so the loop below skips it.
        test_support::WriteAll(reference, "[Config]\r\nLog=1\r\n");
        ConfigIni ini(reference);
        settings.Save(ini);
        // Each write grows the file, so the sizes of the steps tell them apart.
        std::string text = "[Config]\r\nLog=1\r\n";
        // The writes are replayed on a separate file so that the content after each write can be
        // recorded; after ends with 15 entries, the start plus one per write.
        ConfigIni steps(other.path() / "steps.ini");
        test_support::WriteAll(steps.FileName(), text);
        const std::vector<std::function<void()>> writes = {
            [&] { steps.WriteString("Config", "Host", "a,b"); },
            [&] { steps.WriteInteger("Config", "SelectedHost", 0); },
            [&] { steps.WriteInteger("Config", "PingNumber", 4); },
            [&] { steps.WriteBool("Config", "Limited", true); },
            [&] { steps.WriteInteger("Config", "Delay", 5); },
            [&] { steps.WriteInteger("Config", "RetryInterval", 10); },
            [&] { steps.WriteBool("Config", "Log", false); },
            [&] { steps.WriteBool("Config", "LoopHosts", false); },
            [&] { steps.WriteBool("Config", "TimeBasedLogging", true); },
            [&] { steps.WriteInteger("Config", "LogFileLimit", 10); },
            [&] { steps.WriteBool("Config", "EnableLogLimit", false); },
            [&] { steps.WriteInteger("History", "OutageThreshold", 9); },
            [&] { steps.WriteBool("History", "Alert", true); },
            [&] { steps.WriteInteger("History", "KeepDays", 90); },
        };
        after.push_back(text);
        for (const auto& write : writes) {
            write();
            after.push_back(test_support::ReadAll(steps.FileName()));
        }
        // If this fails, the replayed list no longer matches the order or values that Save writes.
        ASSERT_EQ(after.back(), test_support::ReadAll(reference)) << "the steps are not the save's writes";
    }

    // Key k is refused when the file may not reach its size after k; the file then holds what the
    // k earlier writes made of it.
    for (std::size_t refused = 1; refused < after.size(); ++refused) {
        if (after[refused].size() <= after[refused - 1].size()) continue;  // this write does not grow it
        SCOPED_TRACE("refused write " + std::to_string(refused));
        test_support::WriteAll(file, after.front());
        // The limit is one byte below the size after write k. Every earlier write fits, because
        // the sizes only grow, and write k is the first that cannot fit.
        EXPECT_TRUE(saveWithFileSizeLimit(file, settings, after[refused].size() - 1));
        EXPECT_EQ(test_support::ReadAll(file), after[refused - 1]);
        EXPECT_EQ(test_support::FileNames(dir.path()), std::vector<std::string>{"Kestrun.ini"});
    }
    // With room for the last write the save goes through.
    test_support::WriteAll(file, after.front());
    // With a limit equal to the final size the save fits exactly and does not throw.
    EXPECT_FALSE(saveWithFileSizeLimit(file, settings, after.back().size()));
    EXPECT_EQ(test_support::ReadAll(file), after.back());
}

TEST_F(AppSettingsFile, AHostListThatCannotBeWrittenRefusesTheFirstKey) {
    test_support::WriteAll(file, DefaultsFile);
    AppSettings settings;
    // The line break in the host makes the Host write, the first of the save, throw, so no key is
    // written and the file keeps its bytes.
    settings.hosts = {"a\nLog=1"};
    settings.alert = true;
    ConfigIni ini(file);
    EXPECT_THROW(settings.Save(ini), ConfigWriteError);
    EXPECT_EQ(test_support::ReadAll(file), DefaultsFile);
}

}  // namespace
}  // namespace kestrun
