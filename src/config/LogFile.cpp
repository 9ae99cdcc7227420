#include "config/LogFile.h"

#include <cstring>

#include "common/Files.h"
#include "config/ListText.h"
#include "platform/FileWrite.h"

namespace config {

LogFileReader::LogFileReader(const std::string& path, bool withLineBreaks)
    : file_(nullptr, &std::fclose), withLineBreaks_(withLineBreaks) {
    if (!common::FileExists(path)) {
        return;
    }
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (file_ && std::fseek(file_.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(file_.get());
        fileSize_ = size > 0 ? static_cast<std::size_t>(size) : 0;
        std::rewind(file_.get());
    }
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

bool LogFileReader::ReadSome(std::string& out, std::size_t bytes) {
    if (!file_) {
        return false;
    }
    buffer_.resize(bytes);
    out.reserve(out.size() + bytes + partial_.size() + 2);
    const std::size_t got = std::fread(buffer_.data(), 1, bytes, file_.get());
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
    if (got < bytes) {
        // The end of the file, or a read failure: the last line counts without its line break.
        KeepLine(out, partial_);
        partial_.clear();
        file_.reset();
        return false;
    }
    return true;
}

std::string ReadTextFile(const std::string& path, bool withLineBreaks, const std::function<void()>& yield) {
    LogFileReader reader(path, withLineBreaks);
    std::string text;
    text.reserve(reader.FileSize());
    while (reader.ReadSome(text)) {
        if (yield) {
            yield();
        }
    }
    return text;
}

common::Status WriteTextFile(const std::string& path, std::string_view text, bool append) {
    const std::string_view ending = !text.empty() && !text.ends_with("\r\n") ? "\r\n" : "";
    return append ? platform::AppendFileContents(path, text, ending)
                  : platform::ReplaceFileContents(path, text, ending);
}

}  // namespace config
