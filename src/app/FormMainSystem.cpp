#include "app/FormMain.h"

// The system page's defense switch and the registration watchdog.
namespace app {

void FormMain::RefreshSystemStatus() {
    StartMonitoring();
}

}  // namespace app
