#pragma once

// A locale the test builds for itself: compiled with localedef into a scratch directory and found
// through LOCPATH, so that a test of locale-dependent output does not depend on which locales the
// machine happens to have installed.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace kestrun::test_support {

class GeneratedLocale {
public:
    // `source` is a locale definition such as "de_DE", `charset` a character map such as "UTF-8".
    // Sets LOCPATH for this process (and the children it starts) to the scratch directory.
    GeneratedLocale(const std::string& source, const std::string& charset)
        : dir_("locale"), name_(source + "." + charset) {
        const std::filesystem::path out = dir_.path() / name_;
        RunQuietly({"localedef", "-i", source, "-f", charset, out.string()});
        // localedef may end with 1 over mere warnings: what counts is the locale it wrote.
        if (!std::filesystem::exists(out / "LC_NUMERIC")) {
            whyNot_ = "localedef could not build " + name_ + " (is the locales package's source installed?)";
            return;
        }
        const char* previous = std::getenv("LOCPATH");
        if (previous) previousLocPath_ = previous;
        hadLocPath_ = previous != nullptr;
        ::setenv("LOCPATH", dir_.path().c_str(), 1);
    }
    ~GeneratedLocale() {
        if (!whyNot_.empty()) return;
        if (hadLocPath_)
            ::setenv("LOCPATH", previousLocPath_.c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    }
    GeneratedLocale(const GeneratedLocale&) = delete;
    GeneratedLocale& operator=(const GeneratedLocale&) = delete;

    bool Ready() const { return whyNot_.empty(); }
    const std::string& WhyNot() const { return whyNot_; }
    // The name to give setlocale or LC_ALL, e.g. "de_DE.UTF-8".
    const std::string& Name() const { return name_; }
    // The directory to give a child as LOCPATH.
    std::string Dir() const { return dir_.path().string(); }

private:
    TempDir dir_;
    std::string name_;
    std::string whyNot_;
    std::string previousLocPath_;
    bool hadLocPath_ = false;
};

// One category of this process's locale set for the length of a test, as a program's
// setlocale(category, "") would have set it; the category as it was afterwards.
class ScopedLocale {
public:
    ScopedLocale(int category, const std::string& name) : category_(category) {
        const char* previous = std::setlocale(category, nullptr);
        previous_ = previous ? previous : "C";
        active_ = std::setlocale(category, name.c_str()) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(category_, previous_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool Active() const { return active_; }

private:
    int category_;
    std::string previous_;
    bool active_ = false;
};

}  // namespace kestrun::test_support
