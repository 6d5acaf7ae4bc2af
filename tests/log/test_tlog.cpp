#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <optional>
#include <cerrno>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "log/TLog.h"
#include "tests/log/test_log_util.h"

namespace kestrun {
namespace {

using test_support::ReadAll;
using test_support::TempDir;
using test_support::SplitCrLf;
using test_support::WriteAll;

// Number of descriptors this process has open, to see that no path of a write leaks one.
int OpenDescriptorCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Runs the body with the current directory changed, and changes it back.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::filesystem::path& to) : from_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~ScopedChdir() { std::filesystem::current_path(from_); }

private:
    std::filesystem::path from_;
};

struct LayoutCase {
    const char* what;
    bool existsBefore;
    std::string before;  // content of the file before the first piece, when it exists
    std::vector<std::string> pieces;
    std::string expected;
};

class TLogFileLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TLogFileLayout, BytesOnDisk) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    const std::string name = dir.file("Log.txt");
    if (c.existsBefore) WriteAll(name, c.before);

    TLogFile logFile;
    logFile.SetFileName(name);
    for (const std::string& piece : c.pieces) logFile.AddLog(piece);

    ASSERT_TRUE(std::filesystem::exists(name)) << c.what;
    EXPECT_EQ(ReadAll(name), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TLogFileLayout,
    ::testing::Values(
        LayoutCase{"one piece to a missing file", false, "", {"alpha"}, "alpha"},
        LayoutCase{"three pieces to a missing file", false, "", {"a", "b", "c"}, "a\r\nb\r\nc"},
        LayoutCase{"empty piece to a missing file", false, "", {""}, ""},
        LayoutCase{"empty piece then a piece", false, "", {"", "next"}, "\r\nnext"},
        LayoutCase{"empty piece to an existing file", true, "abc", {""}, "abc\r\n"},
        LayoutCase{"piece to an existing empty file", true, "", {"piece"}, "\r\npiece"},
        LayoutCase{"existing file continued", true, "old", {"p1", "p2"}, "old\r\np1\r\np2"},
        LayoutCase{"existing file ending in CR LF", true, "old\r\n", {"p"}, "old\r\n\r\np"},
        LayoutCase{"piece holding CR LF", false, "", {"l1\r\nl2", "z"}, "l1\r\nl2\r\nz"},
        LayoutCase{"piece starting with CR LF", false, "", {"head\r\n", "\r\nstats"}, "head\r\n\r\n\r\nstats"},
        LayoutCase{"bytes above 0x7F and NUL kept", false, "", {std::string("\xE4\0x", 3)}, std::string("\xE4\0x", 3)}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return "Case" + std::to_string(info.index); });

TEST(TLogFile, EmptyFileNameTouchesNothing) {
    TempDir dir;
    ScopedChdir cd(dir.path());
    TLogFile logFile;
    EXPECT_EQ(logFile.FileName(), "");
    EXPECT_NO_THROW(logFile.AddLog("piece"));
    EXPECT_NO_THROW(logFile.SetLogText(""));
    EXPECT_TRUE(dir.names().empty());
}

struct NameCase {
    std::string current;
    std::string assigned;
    std::string expected;
};

TEST(TLogFile, FileNameTakenOnlyWhenDifferentBeyondAsciiCase) {
    const NameCase cases[] = {
        {"", "Log.txt", "Log.txt"},
        {"Log.txt", "LOG.TXT", "Log.txt"},  // same name, other case: the old case stays
        {"Log.txt", "log.txt", "Log.txt"},
        {"Log.txt", "Log.txt", "Log.txt"},
        {"Log.txt", "Log.txt.", "Log.txt."},  // the current name is a prefix of the new one
        {"Log.txt.", "Log.txt", "Log.txt"},   // and the other way round
        {"Log1.txt", "LOG2.TXT", "LOG2.TXT"},
        {"a@", "A`", "A`"},                    // 0x40 / 0x60 are not letters: not folded
        {"a[", "A{", "A{"},                    // 0x5B / 0x7B likewise
        {"\xC4.txt", "\xE4.txt", "\xE4.txt"},  // letters above ASCII are not folded
        {"Log.txt", "", ""},
    };
    for (const NameCase& c : cases) {
        TLogFile logFile;
        logFile.SetFileName(c.current);
        logFile.SetFileName(c.assigned);
        EXPECT_EQ(logFile.FileName(), c.expected) << "current '" << c.current << "' assigned '" << c.assigned << "'";
    }
}

TEST(TLogFile, NameKeptInOldCaseIsTheFileWritten) {
    TempDir dir;
    TLogFile logFile;
    logFile.SetFileName(dir.file("Log.txt"));
    logFile.SetFileName(dir.file("LOG.TXT"));
    logFile.AddLog("x");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Log.txt"});
}

// A name that cannot be created as a file: the piece fails with the create error.
TEST(TLogFile, NameThatCannotBeCreatedIsCreateError) {
    const struct {
        const char* name;
        bool directory;  // the name is made a directory first
        const char* systemText;
    } cases[] = {
        {"sub", true, "Is a directory"},
        {"missing/Log.txt", false, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string name = dir.file(c.name);
        if (c.directory) std::filesystem::create_directory(name);
        TLogFile logFile;
        logFile.SetFileName(name);
        try {
            logFile.AddLog("piece");
            ADD_FAILURE() << "no error";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + name + "\". " + c.systemText);
        }
    }
}

TEST(TLogFile, MessageShowsTheNameExpandedAgainstTheCurrentDirectory) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    std::filesystem::create_directory(dir.path() / "x");
    ScopedChdir cd(dir.path());
    const std::string full = std::filesystem::current_path() / "sub";
    for (const char* relative : {"sub", "./sub", "x/../sub"}) {
        TLogFile logFile;
        logFile.SetFileName(relative);
        try {
            logFile.AddLog("piece");
            FAIL() << "no error for " << relative;
        } catch (const EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + full + "\". Is a directory") << relative;
        }
    }
}

// Another program holding a lock on the file: the piece fails with the open error and is not in
// the file; once the lock is gone the next piece is appended as usual.
TEST(TLogFile, LockedByAnotherIsOpenErrorThenAppendsNormally) {
    TempDir dir;
    const std::string name = dir.file("Log.txt");
    TLogFile logFile;
    logFile.SetFileName(name);
    logFile.AddLog("first");

    const int other = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const int before = OpenDescriptorCount();
    try {
        logFile.AddLog("refused");
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + name + "\". Resource temporarily unavailable");
    }
    EXPECT_EQ(OpenDescriptorCount(), before) << "the failed piece left its descriptor open";
    ::close(other);

    logFile.AddLog("second");
    EXPECT_EQ(ReadAll(name), "first\r\nsecond");
}

// Sets or clears the immutable flag, which stops root as well; false where the file system or
// the missing capability refuses it.
bool SetImmutable(const std::string& name, bool on) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Read-only files and directories refuse the piece with the writer's own texts, for root too:
// a file or directory without any write bit is read-only whoever writes. The piece is not in the
// file; once the file or directory is writable again the next piece is written as usual.
TEST(TLogFile, ReadOnlyIsRefusedThenWrittenOnceWritable) {
    const struct {
        const char* what;
        bool existing;      // the file exists, holding "old"
        mode_t fileMode;    // its mode while refused
        mode_t dirMode;     // the directory's mode while refused
        bool immutable;     // also made immutable (root only)
        const char* error;  // "open", "create" or nothing when the piece is written
        const char* systemText;
    } cases[] = {
        {"file without write bits", true, 0444, 0755, false, "open", "Permission denied"},
        {"file without any bit", true, 0000, 0755, false, "open", "Permission denied"},
        {"new file in a directory without write bits", false, 0, 0555, false, "create", "Permission denied"},
        {"existing file in a directory without write bits", true, 0644, 0555, false, nullptr, ""},
        {"immutable file", true, 0644, 0755, true, "open", "Operation not permitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        const std::filesystem::path dir = scratch.path() / "logs";
        std::filesystem::create_directory(dir);
        const std::string name = (dir / "Log.txt").string();
        if (c.existing) {
            WriteAll(name, "old");
            ASSERT_EQ(::chmod(name.c_str(), c.fileMode), 0);
        }
        if (c.immutable) {
            if (::geteuid() != 0) continue;  // only root can set the flag
            if (!SetImmutable(name, true)) {
                std::cout << "immutable case left out: the file system refuses the flag\n";
                continue;
            }
        }
        ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);

        TLogFile logFile;
        logFile.SetFileName(name);
        std::string caught = "none";
        try {
            logFile.AddLog("refused");
        } catch (const EFOpenError& e) {
            caught = "open";
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + name + "\". " + c.systemText);
        } catch (const EFCreateError& e) {
            caught = "create";
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + name + "\". " + c.systemText);
        }
        EXPECT_EQ(caught, c.error ? c.error : "none");
        if (c.error) {
            EXPECT_EQ(std::filesystem::exists(name), c.existing);
            if (c.existing) {
                EXPECT_EQ(ReadAll(name), "old");
            }
        }

        if (c.immutable) {
            ASSERT_TRUE(SetImmutable(name, false));
        }
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        if (c.existing) {
            ASSERT_EQ(::chmod(name.c_str(), 0644), 0);
        }
        logFile.AddLog("new");
        const std::string written = c.error ? "new" : "refused\r\nnew";
        EXPECT_EQ(ReadAll(name), c.existing ? "old\r\n" + written : written);
    }
}

TEST(TLogFile, NoDescriptorLeftOpenOnAnyPath) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    const int before = OpenDescriptorCount();
    TLogFile good;
    good.SetFileName(dir.file("Log.txt"));
    good.AddLog("a");
    good.AddLog("b");
    TLogFile bad;
    bad.SetFileName(dir.file("sub"));
    EXPECT_THROW(bad.AddLog("x"), EFCreateError);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(TLogFile, ErrorsShareOneBaseAndWriteErrorText) {
    EXPECT_STREQ(EWriteError().what(), "Stream write error");
    const ELogFileError& base = EWriteError();
    EXPECT_STREQ(base.what(), "Stream write error");
}

// A full device gives the write error (Linux's /dev/full answers every write with ENOSPC).
TEST(TLogFile, FullDeviceIsWriteError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full not present";
    TLogFile logFile;
    logFile.SetFileName("/dev/full");
    try {
        logFile.AddLog("piece");
        FAIL() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
}

// Runs `body` in a child process that has a mount namespace of its own with a small tmpfs
// mounted on a fresh directory, so the test can fill a real file system without touching any
// other. The body's report comes back through a pipe; nothing when no such mount can be made here.
std::optional<std::string> OnSmallTmpfs(const std::function<std::string(const std::filesystem::path&)>& body) {
    TempDir scratch;
    const std::filesystem::path mountPoint = scratch.path() / "small";
    std::filesystem::create_directory(mountPoint);
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            ::_exit(3);
        }
        const std::string report = body(mountPoint);
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(channel[1], report.data() + done, report.size() - done);
            if (n <= 0) ::_exit(4);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 3) return std::nullopt;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return report;
}

// A file's size and its first bytes, or "missing".
std::string Describe(const std::string& name) {
    if (!std::filesystem::exists(name)) return "missing\n";
    const std::string text = ReadAll(name);
    return std::to_string(text.size()) + ":" + text.substr(0, 40) + "\n";
}

// A disk that fills up in the middle of a piece: the system takes the first part of the piece,
// then refuses the rest. The piece fails with the write error and the file is as it was before
// it (a file the piece created is gone), so the next piece continues a whole log.
TEST(TLogFile, APieceThatFailsPartWayLeavesTheFileAsItWas) {
    const struct {
        const char* what;
        std::optional<std::string> before;  // the file's bytes before the piece, or no file
        std::string expected;
    } cases[] = {
        {"existing file", std::string("old"), "Stream write error\n3:old\n9:old\r\nnext\n"},
        {"new file", std::nullopt, "Stream write error\nmissing\n4:next\n"},
        {"existing empty file", std::string(), "Stream write error\n0:\n6:\r\nnext\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto report = OnSmallTmpfs([&](const std::filesystem::path& dir) {
            const std::string name = (dir / "Log.txt").string();
            if (c.before) WriteAll(name, *c.before);
            // Leave one page free: the piece's first part fits, the rest does not.
            struct statvfs space {};
            if (::statvfs(dir.c_str(), &space) != 0 || space.f_bavail < 2) return std::string("no room to set up");
            const std::string filler = (dir / "filler").string();
            WriteAll(filler, std::string((space.f_bavail - 1) * space.f_frsize, 'f'));

            std::string out;
            TLogFile logFile;
            logFile.SetFileName(name);
            try {
                logFile.AddLog(std::string(3 * space.f_frsize, 'x'));
                out += "written\n";
            } catch (const ELogFileError& e) {
                out += std::string(e.what()) + "\n";
            }
            out += Describe(name);
            std::filesystem::remove(filler);
            logFile.AddLog("next");
            out += Describe(name);
            return out;
        });
        if (!report) GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs CAP_SYS_ADMIN)";
        EXPECT_EQ(*report, c.expected);
    }
}

// Two writers on one file, each its own TLogFile as two instances of the program would have: every
// piece is either refused whole (the other holds the lock, retried here) or written whole, never
// mixed with the other's bytes.
TEST(TLogFile, TwoWritersNeverInterleaveAPiece) {
    TempDir dir;
    const std::string name = dir.file("Log.txt");
    constexpr int kPieces = 400;
    auto writer = [&](char mark) {
        TLogFile logFile;
        logFile.SetFileName(name);
        for (int i = 0; i < kPieces; ++i) {
            std::string piece(1, mark);
            piece.append(std::to_string(i)).append(8192, mark);
            for (;;) {
                try {
                    logFile.AddLog(piece);
                    break;
                } catch (const EFOpenError&) {
                } catch (const EFCreateError&) {
                }
            }
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();

    std::vector<std::string> pieces = SplitCrLf(ReadAll(name));
    // The second writer may open the file the first has just created and not yet written: to it
    // that is an existing empty file, which it continues with CR LF. The file then begins with one
    // empty piece, and only there.
    if (pieces.size() == 2u * kPieces + 1 && pieces.front().empty()) pieces.erase(pieces.begin());
    ASSERT_EQ(pieces.size(), 2u * kPieces);
    int next[2] = {0, 0};
    for (const std::string& piece : pieces) {
        ASSERT_FALSE(piece.empty());
        const char mark = piece[0];
        ASSERT_TRUE(mark == 'a' || mark == 'b');
        int& expected = next[mark - 'a'];
        EXPECT_EQ(piece, std::string(1, mark) + std::to_string(expected) + std::string(8192, mark));
        ++expected;
    }
}

// Anything that reads this process's descriptors (a process monitor, lsof) holds a reference to
// the open file for a moment; a piece written while such a reference outlives the close of the one
// before must still find the file unlocked. A thread here reads /proc/self/fdinfo without pause
// while pieces go to one file one after another: none may fail, none may be lost.
TEST(TLogFile, BriefOutsideReferenceNeverFailsTheNextPiece) {
    TempDir dir;
    const std::string name = dir.file("Log.txt");
    constexpr int kPieces = 20'000;
    std::atomic<bool> done{false};
    std::thread monitor([&] {
        char buffer[256];
        while (!done.load()) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo", ec)) {
                const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                while (::read(fd, buffer, sizeof buffer) > 0) {
                }
                ::close(fd);
            }
        }
    });
    TLogFile logFile;
    logFile.SetFileName(name);
    int failed = 0;
    for (int i = 0; i < kPieces; ++i) {
        try {
            logFile.AddLog("piece-" + std::to_string(i));
        } catch (const ELogFileError&) {
            ++failed;
        }
    }
    done = true;
    monitor.join();
    EXPECT_EQ(failed, 0);
    const std::vector<std::string> pieces = SplitCrLf(ReadAll(name));
    ASSERT_EQ(pieces.size(), static_cast<std::size_t>(kPieces - failed));
}

}  // namespace
}  // namespace kestrun
