#include "config/LogFile.h"
#include "common/Yield.h"

#include <algorithm>
#include <cstring>

#include "common/Files.h"
#include "config/ListText.h"
#include "platform/FileWrite.h"

namespace config {
namespace {
// Group-writable when new: the web server's account writes the log through the folder's group.
constexpr unsigned kNewLogMode = 0664;
}  // namespace

LogFileReader::LogFileReader(const std::string& path, bool withLineBreaks) : withLineBreaks_(withLineBreaks) {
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
    fileSize_ = static_cast<std::size_t>(stamp_->size);
}

void LogFileReader::KeepLine(std::string& out, std::string_view line) const {
    if (TrimListText(line).empty()) {
        return;
    }
    out.append(line);
    if (withLineBreaks_) {
        out.append("\r\n");
    }
}

void LogFileReader::Finish(std::string& out) {
    // The last line counts without its line break.
    KeepLine(out, partial_);
    partial_.clear();
    file_.reset();
}

bool LogFileReader::ReadSome(std::string& out, std::size_t bytes) {
    if (!file_) {
        return false;
    }
    const std::size_t remaining = fileSize_ - bytesRead_;
    bytes = std::min(bytes, remaining);
    if (bytes == 0) {
        Finish(out);
        return false;
    }
    buffer_.resize(bytes);
    out.reserve(out.size() + bytes + partial_.size() + 2);
    auto read = file_->Read(buffer_.data(), bytes);
    if (!read) {
        failure_ = read.failure();
        Finish(out);
        return false;
    }
    const std::size_t got = read.value();
    if (got == 0) {
        Finish(out);  // the file was cut short while it was read
        return false;
    }
    bytesRead_ += got;
    std::string_view data(buffer_.data(), got);
    if (skipLeadingLf_ && !data.empty() && data.front() == '\n') {
        data.remove_prefix(1);
    }
    skipLeadingLf_ = false;
    while (!data.empty()) {
        const void* hit = std::memchr(data.data(), '\r', data.size());
        if (hit == nullptr) {
            partial_.append(data);
            break;
        }
        const auto end = static_cast<std::size_t>(static_cast<const char*>(hit) - data.data());
        if (partial_.empty()) {
            KeepLine(out, data.substr(0, end));
        } else {
            partial_.append(data.substr(0, end));
            KeepLine(out, partial_);
            partial_.clear();
        }
        data.remove_prefix(end + 1);
        if (data.empty()) {
            skipLeadingLf_ = true;  // a LF at the start of the next step still belongs to this CR
        } else if (data.front() == '\n') {
            data.remove_prefix(1);
        }
    }
    if (bytesRead_ == fileSize_) {
        Finish(out);
        return false;
    }
    return true;
}

std::string ReadTextFile(const std::string& path, bool withLineBreaks, const common::Yield& yield) {
    LogFileReader reader(path, withLineBreaks);
    std::string text;
    text.reserve(reader.FileSize());
    while (reader.ReadSome(text)) {
        yield();
    }
    return text;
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
