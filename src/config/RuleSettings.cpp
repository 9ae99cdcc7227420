#include "config/RuleSettings.h"

#include "common/Text.h"
#include "config/ConfigTexts.h"
#include "config/IniReader.h"
#include "config/SaveReport.h"
#include "config/StorableText.h"
#include "formats/SettingsFormat.h"
#include "platform/Dialogs.h"

namespace config {
namespace {

const char* Flag(bool on) {
    return on ? "1" : "0";
}

// A blank number box takes its fallback; the box and the file then hold the same text. A value the
// component cannot use is stored as typed (the page shows what the file holds) and named in `unusable`.
void WriteNumber(const IniReader& ini, SaveReport& report, const formats::NumberKey& number,
                 std::string_view label, std::string& box, std::string& unusable) {
    if (common::TrimBlanks(box).empty()) {
        box = std::to_string(number.fallback);
    }
    const std::string_view stored = common::TrimBlanks(box);
    report.Note(ini.Store(number.key, stored));
    if (!formats::ReadNumber(stored, number)) {
        // A long paste is quoted by its start: the box says enough, and the message stays readable.
        std::string quoted(common::FirstCharacters(stored, texts::UnusableNumberQuoted));
        if (quoted.size() < stored.size()) {
            quoted += texts::UnusableNumberCut;
        }
        unusable += "\r\n" + std::string(label) + std::string(texts::UnusableNumberValue) + quoted +
                    std::string(texts::UnusableNumberRange) + std::to_string(number.min) +
                    std::string(texts::UnusableNumberTo) + std::to_string(number.max) +
                    std::string(texts::UnusableNumberFallback) + std::to_string(number.fallback);
        unusable += texts::UnusableNumberEnd;
    }
}

}  // namespace

RuleForm LoadRuleSettings(const IniReader& ini) {
    RuleForm form;
    form.refuseAllAgent = ini.ReadRefuseAllAgentFlag() == "1";
    form.fileType = ini.ReadFileType();
    form.wholeType = ini.ReadWholeTypeFlag() == "1";
    form.fileTypeEnabled = !form.wholeType;
    form.serverPower = ini.ReadServerPower();
    form.refuseSeconds = ini.ReadRefuseSeconds();
    form.maxIpHits = ini.ReadMaxIpHits();
    form.redirect = ini.ReadRedirectFlag() == "1";
    form.redirectUrl = ini.ReadRedirectUrl();
    form.challenge = ini.Read(formats::keys::CCChallengeFlag) == "1";
    form.challengeSeconds = ini.Read(formats::keys::CCChallengeSeconds);
    form.challengePerMinute = ini.Read(formats::keys::CCChallengePerMinute);
    form.ipv6Prefix = ini.Read(formats::keys::CCIpv6Prefix);
    return form;
}

std::string CleanRedirectUrl(std::string_view typed) {
    const std::string lower = common::LowerAscii(common::TrimBlanks(typed));
    return std::string(common::FirstCharacters(lower, texts::RedirectUrlMaxCharacters));
}

void SaveRuleSettings(const IniReader& ini, platform::Dialogs& dialogs, RuleForm& form) {
    const bool urlStored =
        common::LowerAscii(form.redirectUrl).find(texts::RedirectScheme) != std::string::npos;
    const std::string url = urlStored ? CleanRedirectUrl(form.redirectUrl) : std::string();
    const std::string_view fileType = form.wholeType ? std::string_view() : std::string_view(form.fileType);
    if (!ConfirmStorable(dialogs, {fileType, form.serverPower, form.refuseSeconds, form.maxIpHits, url,
                                   form.challengeSeconds, form.challengePerMinute, form.ipv6Prefix})) {
        return;
    }
    SaveReport report(ini.Path());
    report.Note(ini.Store(formats::keys::CCRefuseAllAgentFlag, Flag(form.refuseAllAgent)));
    if (form.wholeType) {
        // The list of watched types stays as stored, to come back when types are chosen again.
        dialogs.Show(std::string(texts::WholeTypeWarning), platform::MessageIcon::Information,
                     platform::MessageButtons::Ok, std::string(texts::WholeTypeWarningTitle));
    } else {
        report.Note(ini.Store(formats::keys::CCFileType, common::TrimBlanks(form.fileType)));
    }
    report.Note(ini.Store(formats::keys::CCWholeTypeFlag, Flag(form.wholeType)));
    namespace numbers = formats::numbers;
    std::string unusable;
    WriteNumber(ini, report, numbers::ServerPower, texts::ServerPower, form.serverPower, unusable);
    WriteNumber(ini, report, numbers::RefuseSeconds, texts::RefuseSeconds, form.refuseSeconds, unusable);
    WriteNumber(ini, report, numbers::MaxIpHits, texts::MaxIpHits, form.maxIpHits, unusable);
    // Only an address of the plain web scheme is stored; without one the redirect is switched off
    // and the address stored before stays.
    if (urlStored) {
        report.Note(ini.Store(formats::keys::CCRedirectFlag, Flag(form.redirect)));
        report.Note(ini.Store(formats::keys::CCRedirectUrl, url));
    } else {
        report.Note(ini.Store(formats::keys::CCRedirectFlag, "0"));
    }
    report.Note(ini.Store(formats::keys::CCChallengeFlag, Flag(form.challenge)));
    WriteNumber(ini, report, numbers::ChallengeSeconds, texts::ChallengeSeconds, form.challengeSeconds,
                unusable);
    WriteNumber(ini, report, numbers::ChallengePerMinute, texts::ChallengePerMinute, form.challengePerMinute,
                unusable);
    WriteNumber(ini, report, numbers::Ipv6Prefix, texts::Ipv6Prefix, form.ipv6Prefix, unusable);
    if (!unusable.empty()) {
        report.Warn(std::string(texts::UnusableNumbers) + unusable);
    }
    report.Show(dialogs);
}

}  // namespace config
