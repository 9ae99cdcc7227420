#include "app/FormMain.h"
#include "web/Net.h"

// The reports of installs, removals and repairs to the maker's web service.
namespace app {

void FormMain::SendInstallReport(const std::string& text) {
    web::SendInstallReport(*http_, text);
}

}  // namespace app
