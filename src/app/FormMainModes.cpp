#include "app/FormMain.h"

#include "app/AppTexts.h"
#include "common/Files.h"
#include "platform/CommandLine.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"

// The unattended modes of start-up: "/d" (uninstall, no window) and "/s" (install, then the window).
namespace app {

void FormMain::RunUninstallMode() {
    // Completed by the filter lifecycle: UninstallFilter, then the removal report.
}

void FormMain::RunInstallMode(Pending& pending) {
    const std::string aclTool = paths_.Join(texts::AclToolName);
    if (!common::FileExists(aclTool)) {
        services_.dialogs.Show(std::string(texts::PermissionsFailed), platform::MessageIcon::Warning,
                               platform::MessageButtons::Ok);
    } else {
        // Quoted so that any folder name reaches the tool as one argument, never as more.
        const auto quoted = [](const std::string& path) { return platform::QuoteArgument(path); };
        services_.shell.Yield();
        if (auto started = services_.shell.StartProcess(
                quoted(aclTool) + " " + quoted(paths_.Folder()) + std::string(texts::ReadForEveryone),
                platform::WindowStyle::Hidden);
            !started) {
            pending = started.failure();
        }
        services_.shell.Pause(500);
        services_.shell.Yield();
        if (!common::FolderExists(paths_.LogFolder())) {
            if (auto made = services_.shell.MakeFolder(paths_.LogFolder()); !made) {
                pending = made.failure();
            }
        }
        if (auto started = services_.shell.StartProcess(
                quoted(aclTool) + " " + quoted(paths_.LogFolder()) + std::string(texts::ChangeForEveryone),
                platform::WindowStyle::Hidden);
            !started) {
            pending = started.failure();
        }
        services_.shell.Yield();
        services_.shell.Pause(200);
        if (auto deleted = services_.shell.DeleteFile(aclTool); !deleted) {
            pending = deleted.failure();
        }
    }
    // InstallFilter handles its own failures and so clears any pending one (filter lifecycle).
    pending.reset();
    // The configuration accessors handle their own failures too.
    ini_.WriteDefenseSwitch(true);
    pending.reset();
    if (auto started = services_.shell.StartProcess(std::string(texts::IisResetCommand),
                                                    platform::WindowStyle::NormalFocus);
        !started) {
        pending = started.failure();
    }
    if (pending) {
        services_.dialogs.Show(pending->description, platform::MessageIcon::None,
                               platform::MessageButtons::Ok);
        pending.reset();
    }
}

}  // namespace app
