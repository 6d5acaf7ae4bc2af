// Start-up and close cost of the settings file by its size: one AppSettings load (all thirteen
// keys through one ConfigIni) and one save (thirteen writes, each replacing the whole file). The
// file is padded with comment lines before the keys, so every look-up walks all of it. A file
// larger than the limit is refused without being read, whatever its size.
//
// Usage: bench_settings [directory]   (default: /var/tmp)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/AppSettings.h"
#include "settings/ConfigIni.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void WritePadded(const std::filesystem::path& file, std::size_t padding) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string line = "; " + std::string(76, '-') + "\r\n";
    for (std::size_t written = 0; written < padding; written += line.size()) out << line;
    out << "[Config]\r\nHost=a,b,c\r\nDelay=2\r\n[History]\r\nAlert=1\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path base = argc > 1 ? argv[1] : "/var/tmp";
    std::string pattern = (base / "kestrun-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path file = dir / "Kestrun.ini";

    std::printf("%-12s %12s %12s\n", "file size", "load ms", "save ms");
    for (std::size_t mib : {0, 1, 8, 32, 63}) {
        WritePadded(file, mib * 1024 * 1024);
        const auto size = std::filesystem::file_size(file);

        kestrun::AppSettings settings;
        auto start = Clock::now();
        {
            kestrun::ConfigIni ini(file);
            settings.Load(ini);
        }
        const double load = SecondsSince(start);
        if (settings.delay != 2 || !settings.alert) {
            std::fprintf(stderr, "the keys did not read back\n");
            return 1;
        }
        start = Clock::now();
        {
            kestrun::ConfigIni ini(file);
            settings.Save(ini);
        }
        const double save = SecondsSince(start);
        std::printf("%9.1f MiB %12.2f %12.2f\n", static_cast<double>(size) / (1024 * 1024), load * 1e3, save * 1e3);
    }

    // A sparse 512 MiB file: refused by its size, nothing read.
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, off_t{512} * 1024 * 1024) != 0) {
            std::perror("ftruncate");
            return 1;
        }
        ::close(fd);
        kestrun::AppSettings settings;
        const auto start = Clock::now();
        kestrun::ConfigIni ini(file);
        settings.Load(ini);
        std::printf("%9.1f MiB %12.3f %12s  (over the limit: defaults, save refused)\n", 512.0,
                    SecondsSince(start) * 1e3, "-");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
