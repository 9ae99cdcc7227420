#include "app/AppTexts.h"
#include "app/FormMain.h"
#include "common/Files.h"
#include "iis/Filter.h"
#include "iis/IisTexts.h"
#include "platform/CommandLine.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "platform/ToolFiles.h"

// The unattended modes of start-up: "/d" (uninstall, no window) and "/s" (install, then the window).
namespace app {
namespace {

// "tool" "folder" switches. Each path is quoted so that it reaches the tool as one argument,
// whatever blanks, quotes or other characters the folder's name holds.
std::string AclCommand(const std::string& tool, const std::string& folder, std::string_view switches) {
    return platform::QuoteArgument(tool) + " " + platform::QuoteArgument(folder) + std::string(switches);
}

}  // namespace

void FormMain::RunUninstallMode() {
    const auto removed = iis::UninstallFilter(*metabase_, common::FilterName, paths_.ComponentPath());
    if (removed.failure) {
        services_.dialogs.Show(std::string(iis::texts::UnloadFailurePrefix) + removed.failure->description,
                               platform::MessageIcon::None, platform::MessageButtons::Ok);
    }
    if (removed.changed) {
        // SendInstallReport: the removal report.
        SendInstallReport(std::string(texts::UninstallReport) + std::string(common::ProgramVersion));
    }
}

void FormMain::RunInstallMode(Pending& pending) {
    const std::string aclTool = paths_.Join(platform::ToolFileName(texts::AclToolName));
    if (!common::FileExists(aclTool)) {
        services_.dialogs.Show(std::string(texts::PermissionsFailed), platform::MessageIcon::Warning,
                               platform::MessageButtons::Ok);
    } else {
        services_.shell.Yield();
        if (auto started = services_.shell.StartProcess(
                AclCommand(aclTool, paths_.Folder(), texts::ReadForEveryone), platform::WindowStyle::Hidden);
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
                AclCommand(aclTool, paths_.LogFolder(), texts::ChangeForEveryone),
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
    // The registration handles its own failures, which clears any pending one; a failure it passes
    // back is cleared in turn by the switch's write below.
    pending.reset();
    const auto installed = iis::InstallFilter(*metabase_, common::FilterName, paths_.ComponentPath());
    const bool justInstalled = installed.ok() && installed.value();
    ini_.WriteDefenseSwitch(true);
    pending.reset();
    if (auto started = services_.shell.StartProcess(std::string(iis::texts::IisResetCommand),
                                                    platform::WindowStyle::NormalFocus);
        !started) {
        pending = started.failure();
    }
    if (justInstalled) {
        // SendInstallReport: the installation report. It handles its own failures, so a failed
        // restart is no longer pending after it.
        SendInstallReport(std::string(texts::InstallReport) + std::string(common::ProgramVersion));
        pending.reset();
    }
    if (pending) {
        services_.dialogs.Show(pending->description, platform::MessageIcon::None,
                               platform::MessageButtons::Ok);
        pending.reset();
    }
}

}  // namespace app
