/*
 * Turns a list's stored text into box text and back, and saves several lists as one step. It
 * checks storability first, then writes, then reports.
 */
#include "config/ListSettings.h"

#include "config/ListText.h"
#include "config/SaveReport.h"
#include "config/StorableText.h"

namespace config {

std::string LoadList(const IniReader& ini, const formats::ConfigKey& key) {
    return StoredToListText(ini.Read(key));
}

void SaveLists(const IniReader& ini, platform::Dialogs& dialogs, const std::vector<ListBox>& boxes) {
    std::vector<std::string_view> texts;
    for (const ListBox& box : boxes) {
        texts.push_back(box.text);
    }
    // If the user chooses to go back, the function returns before any key is written.
    if (!ConfirmStorable(dialogs, texts)) {
        return;
    }
    SaveReport report(ini.Path());
    for (const ListBox& box : boxes) {
        // Each result is noted and the loop goes on, so one failed key does not keep the others
        // from being stored.
        report.Note(ini.Store(box.key, ListTextToStored(box.text)));
    }
    report.Show(dialogs);
}

}  // namespace config
