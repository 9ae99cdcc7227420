// Loads a log through the real log page and reports how long loading and showing took and how
// much memory it took. Usage: tesvo_log_bench PROGRAM_FOLDER (with log/tesvo_cc.log in it).
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "config/LogPage.h"
#include "config/QtLogView.h"
#include "platform/Dialogs.h"
#include "platform/ProgramPaths.h"
#include "platform/posix/PosixShell.h"

namespace {

class SilentDialogs : public platform::Dialogs {
public:
    platform::MessageAnswer Show(const std::string& text, platform::MessageIcon, platform::MessageButtons,
                                 const std::string&) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return platform::MessageAnswer::Ok;
    }
};

// Peak and current resident memory of the process, in kibibytes.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        if (name == field) {
            long kb = 0;
            status >> kb;
            return kb;
        }
    }
    return -1;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    // The longest stretch between two yields is how long a click can wait during the load.
    auto lastYield = std::chrono::steady_clock::now();
    double longestGap = 0;
    int yields = 0;
    platform::posix::PosixShell shell({}, argv[1], [&] {
        longestGap = std::max(longestGap, Since(lastYield));
        ++yields;
        QCoreApplication::processEvents();
        lastYield = std::chrono::steady_clock::now();
    });
    SilentDialogs dialogs;
    const platform::ProgramPaths paths(argv[1]);
    QWidget page;
    page.resize(553, 377);
    config::LogPage logPage(paths, shell, dialogs);
    logPage.Build(&page);
    page.show();
    QCoreApplication::processEvents();
    const long baseKb = StatusKb("VmHWM:");

    const auto start = std::chrono::steady_clock::now();
    lastYield = start;
    logPage.LoadDefenseLog();
    logPage.View()->viewport()->repaint();
    const double loaded = Since(start);
    const long peakKb = StatusKb("VmHWM:");

    // The box stays editable and savable: type a line at the end and save the whole log.
    const auto editStart = std::chrono::steady_clock::now();
    logPage.View()->InsertText(QStringLiteral("编辑后的记录\n"));
    logPage.View()->viewport()->repaint();
    const double edited = Since(editStart);
    const auto saveStart = std::chrono::steady_clock::now();
    logPage.SaveLog();
    const double saved = Since(saveStart);

    std::printf(
        "lines %zu entries %zu load_s %.3f yields %d longest_gap_s %.4f edit_s %.4f save_s %.3f "
        "base_kb %ld peak_kb %ld total_peak_kb %ld\n",
        logPage.View()->Document().LineCount(), logPage.View()->Document().EntryCount(), loaded, yields,
        longestGap, edited, saved, baseKb, peakKb, StatusKb("VmHWM:"));
    return 0;
}
