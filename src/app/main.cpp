#include <QApplication>
#include <QFont>
#include <QStringList>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ConsoleDialogs.h"
#include "app/FormMain.h"
#include "app/QtDialogs.h"
#include "platform/posix/PosixShell.h"

int main(int argc, char* argv[]) {
    // Taken before Qt removes its own options from the command line.
    std::vector<std::string> arguments(argv + 1, argv + argc);

    // Without any display (an unattended uninstall over ssh, say) the console still runs offscreen;
    // its messages then go to the standard error stream instead of boxes nobody could close.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    const bool headless = QGuiApplication::platformName() == QStringLiteral("offscreen");
    // The window's fonts are named "宋体"; let an installed CJK font stand in for it.
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")});

    platform::posix::PosixShell shell(std::move(arguments), platform::posix::PosixShell::ExecutableFolder(),
                                      [] { QCoreApplication::processEvents(); });
    app::QtDialogs boxes;
    app::ConsoleDialogs console;
    platform::Dialogs& dialogs = headless ? static_cast<platform::Dialogs&>(console) : boxes;
    app::FormMain form({shell, dialogs});
    boxes.SetOwner(&form);
    if (form.Form_Load() == app::FormMain::LoadOutcome::EndProgram) {
        return 0;
    }
    form.show();
    return QApplication::exec();
}
