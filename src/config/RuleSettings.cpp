#include "config/RuleSettings.h"

#include "common/Text.h"
#include "config/ConfigTexts.h"
#include "config/IniReader.h"
#include "config/SaveReport.h"
#include "config/StorableText.h"
#include "platform/Dialogs.h"

namespace config {
namespace {

const char* Flag(bool on) {
    return on ? "1" : "0";
}

// A blank number box takes its fallback; the box and the file then hold the same text.
void WriteNumber(const IniReader& ini, SaveReport& report, const ConfigKey& key, std::string& box,
                 std::string_view fallback) {
    if (common::TrimBlanks(box).empty()) {
        box = std::string(fallback);
    }
    report.Note(ini.Store(key, common::TrimBlanks(box)));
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
    form.challenge = ini.Read(keys::CCChallengeFlag) == "1";
    form.challengeSeconds = ini.Read(keys::CCChallengeSeconds);
    form.challengePerMinute = ini.Read(keys::CCChallengePerMinute);
    form.ipv6Prefix = ini.Read(keys::CCIpv6Prefix);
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
    report.Note(ini.Store(keys::CCRefuseAllAgentFlag, Flag(form.refuseAllAgent)));
    if (form.wholeType) {
        // The list of watched types stays as stored, to come back when types are chosen again.
        dialogs.Show(std::string(texts::WholeTypeWarning), platform::MessageIcon::Information,
                     platform::MessageButtons::Ok, std::string(texts::WholeTypeWarningTitle));
    } else {
        report.Note(ini.Store(keys::CCFileType, common::TrimBlanks(form.fileType)));
    }
    report.Note(ini.Store(keys::CCWholeTypeFlag, Flag(form.wholeType)));
    WriteNumber(ini, report, keys::CCServerPower, form.serverPower, texts::ServerPowerFallback);
    WriteNumber(ini, report, keys::CCRefuseSeconds, form.refuseSeconds, texts::RefuseSecondsFallback);
    WriteNumber(ini, report, keys::CCMaxIpHits, form.maxIpHits, texts::MaxIpHitsFallback);
    // Only an address of the plain web scheme is stored; without one the redirect is switched off
    // and the address stored before stays.
    if (urlStored) {
        report.Note(ini.Store(keys::CCRedirectFlag, Flag(form.redirect)));
        report.Note(ini.Store(keys::CCRedirectUrl, url));
    } else {
        report.Note(ini.Store(keys::CCRedirectFlag, "0"));
    }
    report.Note(ini.Store(keys::CCChallengeFlag, Flag(form.challenge)));
    WriteNumber(ini, report, keys::CCChallengeSeconds, form.challengeSeconds,
                texts::ChallengeSecondsFallback);
    WriteNumber(ini, report, keys::CCChallengePerMinute, form.challengePerMinute,
                texts::ChallengePerMinuteFallback);
    WriteNumber(ini, report, keys::CCIpv6Prefix, form.ipv6Prefix, texts::Ipv6PrefixFallback);
    report.Show(dialogs);
}

}  // namespace config
