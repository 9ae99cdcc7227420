#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/Failure.h"
#include "common/Yield.h"
#include "platform/FileWrite.h"

// The defense log as a whole: read without its blank lines, written back in one piece. Texts are
// the file's own bytes (code page 936), so bytes that are not valid in the code page survive a
// load and a save unchanged.
namespace config {

/// Reads a text file step by step, so that the window can run between the steps. A line ends at
/// CR LF or at a lone CR; a lone LF stays inside its line. Lines that TrimListText empties are
/// dropped; every other line is kept unchanged.
class LogFileReader {
public:
    /// An absent file reads as no lines. Only a regular file is read, never through a link, and
    /// only as far as it reached when it was opened: records written later are not part of the
    /// read, and a file that grows without end cannot make it go on for ever.
    LogFileReader(const std::string& path, bool withLineBreaks);

    /// Reads about `bytes` more of the file and appends its kept lines to `out`, each followed by
    /// CR LF when line breaks were asked for. False once the end of the file (or a read failure)
    /// has been reached; what was read before stays in `out`.
    bool ReadSome(std::string& out, std::size_t bytes = 1 << 20);

    /// The file's size when the read began.
    std::size_t FileSize() const { return fileSize_; }

    /// Why a file that exists could not be read (whole), if it could not.
    const std::optional<common::Failure>& Failure() const { return failure_; }
    /// The file as it was opened; nothing when there was none to read.
    const std::optional<platform::FileStamp>& Stamp() const { return stamp_; }

private:
    void KeepLine(std::string& out, std::string_view line) const;
    void Finish(std::string& out);

    std::optional<platform::RegularFile> file_;
    std::optional<common::Failure> failure_;
    std::optional<platform::FileStamp> stamp_;
    bool withLineBreaks_;
    bool skipLeadingLf_ = false;  // the previous step ended on a CR
    std::string partial_;         // the start of a line that the previous step cut
    std::string buffer_;
    std::size_t bytesRead_ = 0;
    std::size_t fileSize_ = 0;
};

/// The kept lines of the file, each followed by CR LF when `withLineBreaks` is true; the empty
/// text when the file does not exist. `yield` runs between the steps of the read.
std::string ReadTextFile(const std::string& path, bool withLineBreaks, const common::Yield& yield = {});

/// Writes the text to the file: at its end when `append` is true, else in place of the whole file
/// (atomically). A missing file is created. A text that does not end in a line break gets CR LF, so
/// that the records the filter appends later start on a line of their own.
common::Status WriteTextFile(const std::string& path, std::string_view text, bool append);

/// Empties the file in place (a missing file is created), so that a writer that keeps it open
/// loses nothing it writes afterwards.
common::Status EmptyTextFile(const std::string& path);

}  // namespace config
