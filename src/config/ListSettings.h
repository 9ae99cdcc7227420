#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/IniReader.h"

namespace platform {
class Dialogs;
}

namespace config {

/// One list box of a page and the key it is stored under.
struct ListBox {
    formats::ConfigKey key;
    std::string_view text;  // list text, CR LF between lines
};

/// The list text a box shows for the stored list, read whole.
std::string LoadList(const IniReader& ini, const formats::ConfigKey& key);

/// Stores each box's list in the order given, then ends with the save report. Characters the file
/// cannot hold are named first, and the user may go back without anything stored.
void SaveLists(const IniReader& ini, platform::Dialogs& dialogs, const std::vector<ListBox>& boxes);

}  // namespace config
