#pragma once

#include <string>
#include <string_view>

#include "common/Failure.h"
#include "formats/SettingsFormat.h"

namespace config {

/// The only access to the configuration file. Nothing is cached: every read goes to the file and
/// every write changes one key at once. Texts are UTF-8 here and code page 936 in the file (UTF-16
/// in a file that starts with its byte-order mark).
class IniReader {
public:
    explicit IniReader(std::string configFile) : path_(std::move(configFile)) {}

    const std::string& Path() const { return path_; }

    /// Ok when the file is missing or a regular file that can be read; otherwise a failure whose
    /// description names the file and says why it cannot be used, for the user.
    common::Status CheckFile() const;

    /// The stored text, whole however long it is; empty when the key is blank, or the file,
    /// section or key is missing or unreadable.
    std::string GetIniValue(std::string_view section, std::string_view key) const;

    /// Stores the text with every CR and LF removed. False when the key or section is blank or the
    /// file could not be written.
    bool SetIniValue(std::string_view section, std::string_view key, std::string_view value) const;

    /// The same write, for the save buttons: a failure carries the system's reason.
    common::Status StoreIniValue(std::string_view section, std::string_view key,
                                 std::string_view value) const;
    common::Status Store(const formats::ConfigKey& key, std::string_view value) const {
        return StoreIniValue(key.section, key.name, value);
    }

    std::string Read(const formats::ConfigKey& key) const { return GetIniValue(key.section, key.name); }
    bool Write(const formats::ConfigKey& key, std::string_view value) const {
        return SetIniValue(key.section, key.name, value);
    }

    // [System]
    std::string ReadVersion() const { return Read(formats::keys::Version); }
    bool WriteVersion(std::string_view text) const { return Write(formats::keys::Version, text); }
    /// On exactly when the stored text is "1".
    bool ReadDefenseSwitch() const { return Read(formats::keys::IsTesvoCom) == "1"; }
    /// Dry run (CCLogOnlyFlag "1"): the component logs what it would refuse and refuses nothing.
    bool ReadDryRun() const { return Read(formats::keys::CCLogOnlyFlag) == "1"; }
    bool WriteDefenseSwitch(bool on) const { return Write(formats::keys::IsTesvoCom, on ? "1" : "0"); }

    // [CCFireWall]: flags are passed as "1" or "0", numbers and lists as the text to store.
    std::string ReadRefuseAllAgentFlag() const { return Read(formats::keys::CCRefuseAllAgentFlag); }
    std::string ReadRefuseSeconds() const { return Read(formats::keys::CCRefuseSeconds); }
    std::string ReadFileType() const { return Read(formats::keys::CCFileType); }
    std::string ReadWholeTypeFlag() const { return Read(formats::keys::CCWholeTypeFlag); }
    std::string ReadServerPower() const { return Read(formats::keys::CCServerPower); }
    std::string ReadMaxIpHits() const { return Read(formats::keys::CCMaxIpHits); }
    bool WriteMaxIpHits(std::string_view v) const { return Write(formats::keys::CCMaxIpHits, v); }
    std::string ReadRedirectFlag() const { return Read(formats::keys::CCRedirectFlag); }
    std::string ReadRedirectUrl() const { return Read(formats::keys::CCRedirectUrl); }
    std::string ReadSpiders() const { return Read(formats::keys::CCSpiders); }
    bool WriteSpiders(std::string_view v) const { return Write(formats::keys::CCSpiders, v); }
    std::string ReadWhiteIpList() const { return Read(formats::keys::CCWhiteIpList); }
    bool WriteWhiteIpList(std::string_view v) const { return Write(formats::keys::CCWhiteIpList, v); }

private:
    std::string path_;
};

}  // namespace config
