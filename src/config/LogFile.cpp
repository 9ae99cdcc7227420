#include "config/LogFile.h"

#include <algorithm>

#include "common/Files.h"
#include "platform/FileWrite.h"

namespace config {
namespace {
// Group-writable when new: the web server's account writes the log through the folder's group.
constexpr unsigned kNewLogMode = 0664;
}  // namespace

LogFileReader::LogFileReader(const std::string& path, std::uint64_t limit) {
    if (!common::FileExists(path)) {
        return;
    }
    auto opened = platform::RegularFile::Open(path);
    if (!opened) {
        failure_ = opened.failure();
        return;
    }
    file_.emplace(std::move(opened).value());
    stamp_ = file_->Stamp();
    fileSize_ = static_cast<std::uint64_t>(stamp_->size);
    readSize_ = static_cast<std::size_t>(std::min(fileSize_, limit));
}

bool LogFileReader::ReadSome(std::string& buffer, std::size_t bytes) {
    if (!file_) {
        return false;
    }
    bytes = std::min(bytes, readSize_ - bytesRead_);
    if (bytes == 0) {
        file_.reset();
        return false;
    }
    // Read straight into the buffer's end: the caller reserved room for the whole read.
    const std::size_t start = buffer.size();
    buffer.resize(start + bytes);
    auto read = file_->Read(buffer.data() + start, bytes);
    const std::size_t got = read ? read.value() : 0;
    buffer.resize(start + got);
    if (!read) {
        failure_ = read.failure();
    }
    bytesRead_ += got;
    if (got == 0 || bytesRead_ == readSize_) {
        file_.reset();  // the end, a failure, or a file cut short while it was read
        return false;
    }
    return true;
}

common::Status WriteTextFile(const std::string& path, std::string_view text, bool append) {
    const std::string_view ending = !text.empty() && !text.ends_with("\r\n") ? "\r\n" : "";
    return append ? platform::AppendFileContents(path, text, ending)
                  : platform::ReplaceFileContents(path, text, ending, kNewLogMode);
}

common::Status EmptyTextFile(const std::string& path) {
    return platform::EmptyFile(path, kNewLogMode);
}

}  // namespace config
