/*
 * Checks where settings and logs are kept. dataDirectory keeps a writable program directory as it
 * is. When that directory is read-only, unknown or missing, it moves to an absolute XDG directory,
 * or else to the matching default under home, adds "kestrun" to the path and creates the
 * directories with mode 0700. The fixture builds bin and home inside one temporary root.
 * environment() builds each DataDirsEnvironment by hand, so the results do not depend on the real
 * process environment. The last tests check isWritablePath's mode rule and
 * currentDataDirsEnvironment against this running test program.
 */
#include "settings/DataDirs.h"
#include "tests/settings/test_settings_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrun {
namespace {

namespace fs = std::filesystem;

using test_support::ModeOf;

// A program directory and a home with its XDG directories, all inside one temporary directory.
class DataDirsChoice : public ::testing::Test {
protected:
    // Runs before each test; bin starts out writable, so each test that wants a fallback makes it
    // read-only first.
    void SetUp() override {
        fs::create_directory(programDir);
        fs::create_directory(home);
    }

    // With withXdg false the XDG fields stay unset, so the home defaults apply. The XDG paths are
    // only named here and never created; the tests expect dataDirectory to create them.
    DataDirsEnvironment environment(bool withXdg) const {
        DataDirsEnvironment env;
        env.programDir = programDir;
        env.home = home.string();
        if (withXdg) {
            env.xdgConfigHome = (root.path() / "xdg-config").string();
            env.xdgStateHome = (root.path() / "xdg-state").string();
        }
        return env;
    }

    // Declared before programDir and home because members are initialised in declaration order,
    // and both of those initialisers call root.path().
    test_support::TempDir root;
    fs::path programDir = root.path() / "bin";
    fs::path home = root.path() / "home";
};

TEST_F(DataDirsChoice, WritableProgramDirectoryHoldsSettingsAndLogs) {
    const DataDirsEnvironment env = environment(true);
    EXPECT_EQ(dataDirectory(DataKind::Settings, env), programDir);
    EXPECT_EQ(dataDirectory(DataKind::Logs, env), programDir);
    // Only bin and home exist under root, so keeping the program directory created no XDG
    // directories.
    EXPECT_EQ(test_support::FileNames(root.path()), (std::vector<std::string>{"bin", "home"})) << "nothing created";
}

// Mode 0555 is refused for root as well (isWritablePath), so this runs the same as root.
TEST_F(DataDirsChoice, ReadOnlyProgramDirectoryMovesToTheXdgDirectories) {
    ASSERT_EQ(::chmod(programDir.c_str(), 0555), 0);
    const DataDirsEnvironment env = environment(true);
    const fs::path settingsDir = dataDirectory(DataKind::Settings, env);
    const fs::path logDir = dataDirectory(DataKind::Logs, env);
    EXPECT_EQ(settingsDir, root.path() / "xdg-config" / "kestrun");
    EXPECT_EQ(logDir, root.path() / "xdg-state" / "kestrun");
    EXPECT_TRUE(fs::is_directory(settingsDir));
    EXPECT_TRUE(fs::is_directory(logDir));
    // The directory created for the fallback is private to its owner.
    EXPECT_EQ(ModeOf(settingsDir), 0700u);
    EXPECT_TRUE(isWritablePath(settingsDir));
    // A second call finds them in place.
    EXPECT_EQ(dataDirectory(DataKind::Settings, env), settingsDir);
}

TEST_F(DataDirsChoice, WithoutXdgVariablesTheHomeDefaultsAreUsed) {
    ASSERT_EQ(::chmod(programDir.c_str(), 0555), 0);
    DataDirsEnvironment env = environment(false);
    const fs::path settingsDir = dataDirectory(DataKind::Settings, env);
    const fs::path logDir = dataDirectory(DataKind::Logs, env);
    EXPECT_EQ(settingsDir, home / ".config" / "kestrun");
    EXPECT_EQ(logDir, home / ".local" / "state" / "kestrun");
    EXPECT_TRUE(fs::is_directory(settingsDir));
    EXPECT_TRUE(fs::is_directory(logDir));
    // The parent .local is created by the same call and also gets 0700, not only the final kestrun
    // directory.
    EXPECT_EQ(ModeOf(home / ".local"), 0700u);
}

TEST_F(DataDirsChoice, EmptyOrRelativeXdgVariablesAreIgnored) {
    ASSERT_EQ(::chmod(programDir.c_str(), 0555), 0);
    // Both an empty value and a relative path are passed over as if unset, so the home defaults
    // under the fixture's home are used.
    for (const std::string value : {"", "relative/config"}) {
        DataDirsEnvironment env = environment(false);
        env.xdgConfigHome = value;
        env.xdgStateHome = value;
        EXPECT_EQ(dataDirectory(DataKind::Settings, env), home / ".config" / "kestrun") << value;
        EXPECT_EQ(dataDirectory(DataKind::Logs, env), home / ".local" / "state" / "kestrun") << value;
    }
}

TEST_F(DataDirsChoice, UnknownOrMissingProgramDirectoryMovesToTheXdgDirectories) {
    DataDirsEnvironment env = environment(true);
    env.programDir.reset();
    EXPECT_EQ(dataDirectory(DataKind::Settings, env), root.path() / "xdg-config" / "kestrun");
    env.programDir = root.path() / "gone";
    EXPECT_EQ(dataDirectory(DataKind::Logs, env), root.path() / "xdg-state" / "kestrun");
}

TEST_F(DataDirsChoice, WithoutAnyHomeTheProgramDirectoryIsKept) {
    ASSERT_EQ(::chmod(programDir.c_str(), 0555), 0);
    DataDirsEnvironment env = environment(false);
    // With no home and no XDG variables there is nowhere else to go, so the read-only program
    // directory is returned anyway.
    env.home.reset();
    EXPECT_EQ(dataDirectory(DataKind::Settings, env), programDir);
}

// The owner's write bit alone decides each case in this table; a path that does not exist is not
// writable.
TEST(DataDirs, WritablePathRule) {
    test_support::TempDir root;
    const fs::path file = root.path() / "f";
    const fs::path dir = root.path() / "d";
    test_support::WriteAll(file, "x");
    fs::create_directory(dir);
    const struct {
        fs::path path;
        mode_t mode;
        bool writable;
    } cases[] = {
        {file, 0644, true}, {file, 0600, true}, {file, 0444, false}, {file, 0000, false},
        {dir, 0755, true},  {dir, 0700, true},  {dir, 0555, false},  {dir, 0500, false},
    };
    for (const auto& c : cases) {
        // The modes are applied in table order, so each check sees only the mode just set on that
        // path.
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        EXPECT_EQ(isWritablePath(c.path), c.writable) << c.path << " mode " << std::oct << c.mode;
    }
    EXPECT_FALSE(isWritablePath(root.path() / "missing"));
}

// Reads the real process environment; the program directory must hold the test_settings program
// that runs this test.
TEST(DataDirs, CurrentEnvironmentFindsThisProgramsDirectory) {
    const DataDirsEnvironment env = currentDataDirsEnvironment();
    ASSERT_TRUE(env.programDir.has_value());
    EXPECT_TRUE(fs::exists(*env.programDir / "test_settings")) << *env.programDir;
    EXPECT_TRUE(env.home.has_value());
    // The build directory is writable, so the settings file sits beside the program.
    if (isWritablePath(*env.programDir)) {
        EXPECT_EQ(settingsFilePath(), *env.programDir / "Kestrun.ini");
    }
}

}  // namespace
}  // namespace kestrun
