#include "app/FormMain.h"

// The pages of the filter's configuration and log, and their loaders.
namespace app {

void FormMain::BuildPages() {}

void FormMain::LoadRuleSettings() {}

void FormMain::LoadWhiteLists() {}

void FormMain::LoadBlackLists() {}

void FormMain::LoadSpiders() {}

void FormMain::LoadDefenseLog() {}

}  // namespace app
