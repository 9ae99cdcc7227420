#include <QApplication>
#include <QFont>
#include <QStringList>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/AppTexts.h"
#include "app/ConsoleDialogs.h"
#include "app/FormMain.h"
#include "app/QtDialogs.h"
#include "common/Constants.h"
#include "platform/CommandRunner.h"
#include "platform/FontPreload.h"
#include "platform/HttpClient.h"
#include "platform/Metabase.h"
#include "platform/SystemCounters.h"
#include "platform/WebServerControl.h"
#include "platform/posix/PosixShell.h"
#include "ui/QtStyle.h"

namespace {

// Exit status of a window-mode start that found no display.
constexpr int kNoDisplayExit = 2;

bool ScreenlessPlatform() {
    const QString name = QGuiApplication::platformName();
    return name == QStringLiteral("offscreen") || name == QStringLiteral("minimal");
}

}  // namespace

int main(int argc, char* argv[]) {
    // Taken before Qt removes its own options from the command line.
    std::vector<std::string> arguments(argv + 1, argv + argc);

    // Without any display (an unattended uninstall over ssh, say), or with one that cannot be
    // reached, the console still runs offscreen for its unattended modes; their messages then go
    // to the standard error stream instead of boxes nobody could close.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        const bool x11 = std::getenv("DISPLAY") != nullptr;
        const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
        const char* platforms = wayland ? "wayland;xcb;offscreen" : x11 ? "xcb;offscreen" : "offscreen";
        setenv("QT_QPA_PLATFORM", platforms, 1);
    }
    // Both take a few milliseconds; on a second processor they overlap.
    platform::FontPreload fonts;
    QApplication application(argc, argv);
    fonts.Wait();
    const bool headless = ScreenlessPlatform();
    // The window's fonts are named "宋体"; let an installed CJK font stand in for it.
    ui::SubstituteSongFamily();

    platform::posix::PosixShell shell(std::move(arguments), platform::posix::PosixShell::ExecutableFolder(),
                                      [] { QCoreApplication::processEvents(); });
    app::QtDialogs boxes;
    app::ConsoleDialogs console;
    platform::Dialogs& dialogs = headless ? static_cast<platform::Dialogs&>(console) : boxes;
    // Every platform service, made once here. The census reads the Windows form of the listing;
    // the system's own lister of the same name speaks another dialect, so only the program
    // folder's stand-in may run.
    const std::string folder = shell.ProgramFolder();
    const std::unique_ptr<platform::Metabase> metabase = platform::OpenMetabase(folder);
    const std::unique_ptr<platform::HttpClient> http = platform::CreateHttpClient();
    const std::unique_ptr<platform::CommandRunner> commands =
        platform::CreateCommandRunner(folder, {}, platform::ProgramSearch::FolderOnly);
    const std::unique_ptr<platform::SystemCounters> counters = platform::CreateSystemCounters(folder);
    const std::unique_ptr<platform::CommandRunner> restarts =
        platform::CreateCommandRunner(folder, platform::RestartLimits(), platform::ProgramSearch::FolderOnly);
    app::AppServices services{shell, dialogs, *metabase, *http, *commands, *counters, *restarts, !headless};
    app::FormMain form(services);
    boxes.SetOwner(&form);
    const app::FormMain::LoadOutcome outcome = form.Form_Load();
    std::cout << form.ModeReport() << std::flush;
    switch (outcome) {
        case app::FormMain::LoadOutcome::EndProgram:
            return 0;
        case app::FormMain::LoadOutcome::ModeFailed:
            return 1;
        case app::FormMain::LoadOutcome::NoDisplay:
            std::cerr << common::ProgramTitle << ": " << app::texts::NoDisplay << '\n';
            return kNoDisplayExit;
        case app::FormMain::LoadOutcome::ShowWindow:
            break;
    }
    form.show();
    return QApplication::exec();
}
