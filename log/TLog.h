#pragma once

// TLogFile appends pieces of text to one named file. It keeps no file open between pieces: each
// piece opens (or creates) the file, appends in one write and closes it again, so the file on disk is
// complete after every piece and others may read, copy or move it in between.
//
// File layout: the pieces in the order written, with CR LF between one piece and the next; nothing
// before the first piece of a file the writer created and nothing after the last. A file that already
// exists when a piece is due (whoever wrote it, even an empty one) is continued with CR LF + piece.

#include <stdexcept>
#include <string>
#include <string_view>

// SystemErrorText: the <system text> of the messages below, which callers reading a log use too.
#include "common/SystemText.h"

namespace kestrun {

// Every failure of a piece is one of these three; what() is the exact text the user may see.
class ELogFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Cannot open file "<full path>". <system text>": the existing file could not be opened or locked.
class EFOpenError : public ELogFileError {
public:
    using ELogFileError::ELogFileError;
};

// "Cannot create file "<full path>". <system text>": a missing file (or a directory) could not be
// created.
class EFCreateError : public ELogFileError {
public:
    using ELogFileError::ELogFileError;
};

// "Stream write error": the write did not take all bytes.
class EWriteError : public ELogFileError {
public:
    EWriteError() : ELogFileError("Stream write error") {}
};

// The name rule of FileName: true when the two names are equal byte by byte with only the ASCII
// letters a to z folded to A to Z (a name that is a prefix of the other is different).
bool SameFileNameIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

class TLogFile {
public:
    TLogFile() = default;
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;
    ~TLogFile() = default;  // no file is ever open between pieces, so nothing to close here

    const std::string& FileName() const noexcept { return fileName_; }

    // Takes `name` only when it differs from the current name otherwise than in ASCII letter case;
    // an equal name keeps the current one with its letter case. Touches no file.
    void SetFileName(const std::string& name);

    // LogText is write-only: assigning appends `text` as one piece. An empty FileName does nothing.
    // Throws EFOpenError, EFCreateError or EWriteError; the file is closed on every path and the
    // object stays usable for the next piece. A file without any write bit, or a new file in a
    // directory without any write bit, is refused with "Permission denied" even for root. A piece
    // whose write fails part-way (a full disk) is taken out again: the file is cut back to its
    // length before the piece, or removed when the piece created it, so it never holds part of a
    // piece.
    void SetLogText(std::string_view text);

    void AddLog(std::string_view text) { SetLogText(text); }

private:
    std::string fileName_;
};

}  // namespace kestrun
