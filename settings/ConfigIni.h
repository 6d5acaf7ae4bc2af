#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrun {

// A settings write that could not be made. what() is "Unable to write to <full path>"; the file
// holds what it held before the write.
class ConfigWriteError : public std::runtime_error {
public:
    explicit ConfigWriteError(const std::filesystem::path& fileName);
};

// The largest settings file that is read. A larger one is unreadable, like a FIFO or a device:
// its keys read as their defaults and a write to it is refused, so no file can exhaust memory.
inline constexpr std::int64_t MaxSettingsFileSize = std::int64_t{64} * 1024 * 1024;

// The settings file as an INI object. The first read reads the whole file once and the reads
// after it take their values from that reading, so loading every key costs one reading; a write
// drops it, so the first read after a write reads the file afresh. Only a regular file is read
// (see MaxSettingsFileSize); a FIFO, socket, device or directory reads as unreadable, without
// waiting and without being opened as a device. Every write reads the file afresh and goes to
// disk at once, replacing the whole file atomically (a temporary file in the same directory,
// written, flushed to disk, then renamed over the old one), so a crash or a full disk never
// leaves half a file. A settings file that is a symbolic link stays one: the write replaces the
// file at the end of its links, creating it when the link dangles. The INI text rules are those
// of IniText.h.
class ConfigIni {
public:
    // Stores the path; touches no file and cannot fail.
    explicit ConfigIni(std::filesystem::path fileName);

    const std::filesystem::path& FileName() const { return fileName_; }

    // A missing or unreadable file, section or key gives the default. A key present with an
    // empty value gives the empty text. Values come back whole, however long.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // An empty or unreadable number (IntegerText.h) gives the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    // Any readable integer other than 0 is true, 0 is false; anything else ("True" included)
    // gives the default.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // True when the file holds a header of `section`; a missing or unreadable file holds none.
    bool SectionExists(std::string_view section) const;

    // Each throws ConfigWriteError when the file cannot be replaced: a file that is not a regular
    // file or is larger than MaxSettingsFileSize, a symbolic link whose chain cannot be followed
    // (a loop), a read-only file (one without any write bit counts as read-only even for root), a
    // directory that is missing or cannot be written (the same rule), an existing file that cannot
    // be read (replacing it would lose what it holds), a full disk, or a value holding a line
    // break, which one INI line cannot carry.
    // Names must be valid INI names (IniText.h); others throw std::invalid_argument.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    // Writes "1" or "0".
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Every write is already on disk when it returns; this stays so the close can keep its
    // order (write the keys, flush, release) and so that order still holds should writes ever be
    // gathered.
    void UpdateFile();

private:
    // The file's text as read once, or null when it is unreadable or missing.
    const std::string* Text() const;
    void DropText();

    std::filesystem::path fileName_;
    mutable bool textRead_ = false;
    mutable bool readable_ = false;
    mutable std::string text_;
};

}  // namespace kestrun
