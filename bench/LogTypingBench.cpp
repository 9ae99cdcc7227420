// Types into the log box over a log of one very long line (the worst a log can be for an edit) and
// over a log of ordinary lines of the same size, through the real page, and reports the time one
// keystroke takes, from the key event to the label's recount and the repaint.
// Usage: tesvo_log_typing_bench [MEGABYTES] [KEYSTROKES]
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/LogPage.h"
#include "config/QtLogView.h"
#include "platform/Dialogs.h"
#include "platform/ProgramPaths.h"
#include "platform/posix/PosixShell.h"

namespace {

class SilentDialogs : public platform::Dialogs {
public:
    platform::MessageAnswer Show(const std::string&, platform::MessageIcon, platform::MessageButtons,
                                 const std::string&) override {
        return platform::MessageAnswer::Ok;
    }
};

// Milliseconds per keystroke typed in the middle of the document's first line.
double TypeInto(config::QtLogView* view, std::string text, int keystrokes) {
    view->Clear();
    view->AppendLines(std::move(text));
    view->setFocus();
    // To the middle of the first line: Home, then half the line's length to the right in one jump.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
    QCoreApplication::sendEvent(view, &home);
    for (int i = 0; i < 40; ++i) {
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &right);
    }
    view->viewport()->repaint();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < keystrokes; ++i) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(view, &key);
        view->viewport()->repaint();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
           keystrokes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int keystrokes = argc > 2 ? std::atoi(argv[2]) : 20;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    platform::posix::PosixShell shell({}, "/nonexistent", {});
    SilentDialogs dialogs;
    const platform::ProgramPaths paths("/nonexistent");
    QWidget page;
    page.resize(553, 377);
    config::LogPage logPage(paths, shell, dialogs);
    logPage.Build(&page);
    page.show();
    QCoreApplication::processEvents();

    const std::size_t size = megabytes << 20;
    std::string oneLine(size, 'x');
    oneLine += "\r\n";
    std::string manyLines;
    manyLines.reserve(size + 2);
    while (manyLines.size() < size) {
        manyLines += "2026-12-13 13:45:00 192.0.2.1 /index.html blocked\r\n";
    }
    const double single = TypeInto(logPage.View(), std::move(oneLine), keystrokes);
    const double ordinary = TypeInto(logPage.View(), std::move(manyLines), keystrokes);
    std::printf("size_mb %zu keystrokes %d one_line_ms %.3f many_lines_ms %.3f ratio %.2f\n", megabytes,
                keystrokes, single, ordinary, single / ordinary);
    return 0;
}
