// How long the view of locked clients takes from the click to a drawn window over a published list
// of N entries (default 10,000): the list read and parsed, the table laid out and painted.
//   build-bench/bench/locked_view_bench [ENTRIES] [ROUNDS]
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "iis/LockedDialog.h"

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    QApplication app(argc, argv);
    const std::string folder =
        std::filesystem::temp_directory_path() / ("locked-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (int round = 0; round < rounds; ++round) {
        {
            std::ofstream list(folder + "/tesvo_cc.locked", std::ios::binary);
            list << "ServerPid=" << ::getpid() << "\r\nUpdatedAt=" << std::time(nullptr)
                 << "\r\nListed=" << entries << "\r\nUnlisted=0\r\n\r\n";
            for (int i = 0; i < entries; ++i) {
                list << "10." << i / 65536 << '.' << i / 256 % 256 << '.' << i % 256
                     << "\tCCServerPower\twww.example.com/search.php?page=" << i << "\t" << 60 + i % 1700
                     << "\r\n";
            }
        }
        QElapsedTimer clock;
        clock.start();
        iis::LockedDialog view(folder, nullptr);
        view.show();
        // Drawn as the screen would get it: the whole window, table rows included.
        const QPixmap drawn = view.grab();
        QCoreApplication::processEvents();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        const auto rows = view.findChild<QTableView*>()->model()->rowCount();
        QElapsedTimer again;
        again.start();
        view.RefreshList();
        const double refreshMs = static_cast<double>(again.nsecsElapsed()) / 1e6;
        std::printf("%d entries: shown in %.1f ms (%d rows, %dx%d), a refresh %.1f ms\n", entries, ms,
                    static_cast<int>(rows), drawn.width(), drawn.height(), refreshMs);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
