#include "config/ListSettings.h"

#include "config/ListText.h"
#include "config/SaveReport.h"

namespace config {

std::string LoadList(const IniReader& ini, const ConfigKey& key) {
    return StoredToListText(ini.Read(key));
}

void SaveLists(const IniReader& ini, platform::Dialogs& dialogs, const std::vector<ListBox>& boxes) {
    SaveReport report(ini.Path());
    for (const ListBox& box : boxes) {
        report.Note(ini.Store(box.key, ListTextToStored(box.text)));
    }
    report.Show(dialogs);
}

}  // namespace config
