#include "app/FormMain.h"

// The reports to the maker's web service.
namespace app {

void FormMain::SendInstallReport(const std::string& /*text*/) {
    // Sent by the maker's web service client once it is part of the console.
}

}  // namespace app
