#pragma once

#include <string>

namespace platform {
class Dialogs;
}

namespace config {

class IniReader;

/// What the rule page shows: its check boxes, option buttons and text boxes.
struct RuleForm {
    bool refuseAllAgent = false;
    std::string fileType;
    bool wholeType = false;  // "all file types" chosen rather than "specified file types"
    bool fileTypeEnabled = true;
    std::string serverPower;
    std::string refuseSeconds;
    std::string maxIpHits;
    bool redirect = false;
    std::string redirectUrl;
    bool challenge = false;
    std::string challengeSeconds;
    std::string challengePerMinute;
    std::string ipv6Prefix;
};

/// The rule keys as the page shows them. The file-type box is enabled only when the stored mode is
/// "specified file types"; nothing else ever changes its enabled state.
RuleForm LoadRuleSettings(const IniReader& ini);

/// Saves the page: one write per key, in the page's order, with the fallbacks for blank numbers
/// (which are also put into the form) and the clean-up of the redirect address. Warns before
/// saving with all file types watched, and ends with the save report. Characters the file cannot
/// hold are named first, and the user may go back without anything stored.
void SaveRuleSettings(const IniReader& ini, platform::Dialogs& dialogs, RuleForm& form);

/// The redirect address as stored: blanks removed, lower case, at most 100 characters.
std::string CleanRedirectUrl(std::string_view typed);

}  // namespace config
