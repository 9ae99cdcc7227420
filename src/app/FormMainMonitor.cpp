#include "app/FormMain.h"

// The monitor cycle of the system page.
namespace app {

void FormMain::StartMonitoring() {
    Timer_GetSystem.start();
    MonitorRunning = true;
    DetailedMonitoring = true;
}

}  // namespace app
