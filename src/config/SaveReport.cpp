/*
 * Shows the outcome of one save in a single message box. It reports success alone, success with
 * the collected warning, or the kept failure together with the file's path.
 */
#include "config/SaveReport.h"

#include "config/ConfigTexts.h"
#include "platform/Dialogs.h"

namespace config {

void SaveReport::Show(platform::Dialogs& dialogs) const {
    // No write failed and nothing was flagged, so a plain information message is shown.
    if (!failure_ && warning_.empty()) {
        dialogs.Show(std::string(texts::Saved), platform::MessageIcon::Information,
                     platform::MessageButtons::Ok, std::string(texts::SavedTitle));
        return;
    }
    // The writes worked but a warning was set; it follows a blank line and changes the icon to a
    // warning.
    if (!failure_) {
        dialogs.Show(std::string(texts::Saved) + "\r\n\r\n" + warning_, platform::MessageIcon::Warning,
                     platform::MessageButtons::Ok, std::string(texts::SavedTitle));
        return;
    }
    // A failure outranks any warning, so the warning text is not shown here; the reason is that of
    // the first write that failed.
    dialogs.Show(std::string(texts::SaveFailed) + "\r\n" + path_ + "\r\n" +
                     std::string(texts::SaveFailedReason) + failure_->description,
                 platform::MessageIcon::Warning, platform::MessageButtons::Ok,
                 std::string(texts::SavedTitle));
}

}  // namespace config
