#include "platform/PrivateProfile.h"

#include "common/Cp936.h"
#include "common/Text.h"
#include "platform/FileWrite.h"
#include "platform/PlatformTexts.h"
#include "platform/ProfileText.h"
#include "platform/posix/ProfileFile.h"

namespace platform {
namespace {

// Names and values arrive in code page 936; the text of a UTF-16 file is UTF-8.
std::string ToFileText(const ProfileFile& file, std::string_view bytes) {
    return file.form == ProfileFile::Form::Ansi ? std::string(bytes) : common::Cp936ToUtf8(bytes);
}

std::string_view TrimSpaces(std::string_view s) {
    return common::TrimBlanks(s, common::kSpaceOrTab);
}

}  // namespace

std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, std::size_t bufferSize,
                              const std::string& path) {
    const auto limit = [bufferSize](std::string_view text) {
        const std::size_t room = bufferSize > 0 ? bufferSize - 1 : 0;
        if (text.size() <= room) {
            return std::string(text);
        }
        // A cut inside a double-byte character would garble it: end before the character instead.
        return std::string(text.substr(0, common::Cp936CharStart(text, room)));
    };
    const auto values = ProfileValues::Open(path);
    if (!values) {
        return limit(defaultValue);
    }
    return limit(values->Value(section, key).value_or(defaultValue));
}

common::Result<ProfileValues> ProfileValues::Open(const std::string& path) {
    auto file = LoadProfileFile(path);
    if (!file) {
        return file.failure();
    }
    return ProfileValues(std::make_shared<const ProfileFile>(std::move(file.value())));
}

bool ProfileValues::FileExists() const {
    return file_->exists;
}

std::optional<std::string> ProfileValues::Value(std::string_view section, std::string_view key) const {
    const auto value = FindProfileValue(file_->text, file_->Encoding(), ToFileText(*file_, section),
                                        ToFileText(*file_, key));
    if (!value || file_->form == ProfileFile::Form::Ansi) {
        return value;
    }
    return common::Utf8ToCp936(*value);
}

common::Status CheckProfileFile(const std::string& path) {
    const auto file = LoadProfileFile(path);
    if (!file) {
        return file.failure();
    }
    return {};
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& path) {
    return StoreProfileString(section, key, value, path).ok();
}

common::Status StoreProfileString(const std::string& section, const std::string& key,
                                  const std::string& value, const std::string& path) {
    const std::string_view sectionName = TrimSpaces(section);
    const std::string_view keyName = TrimSpaces(key);
    if (sectionName.empty() || keyName.empty()) {
        return common::Failure{texts::BlankSectionOrKey};
    }
    // A line break inside the value would split the line and could forge another key or section.
    std::string line(value);
    std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });

    // A file that cannot be read is never replaced: its contents would be lost.
    auto file = LoadProfileFile(path);
    if (!file) {
        return file.failure();
    }
    const std::string text = StoreProfileValue(file->text, file->Encoding(), ToFileText(*file, sectionName),
                                               ToFileText(*file, keyName), ToFileText(*file, line));
    const std::string bytes = EncodeProfileFile(*file, text);
    if (bytes.size() > kProfileFileMaxBytes) {
        return common::Failure{texts::ProfileWouldBeTooLarge};
    }
    return ReplaceFileContents(path, bytes);
}

}  // namespace platform
