#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ApacheServer.h"
#include "support/TempFolder.h"

// What the farm's tests use against either web server: waiting for a farm-wide state, the figures
// file and the farm's lines of the metrics, the requests a client was served.
namespace testing_support {

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// The figures file of a program folder as key and value (empty while there is none).
inline std::map<std::string, std::string> FiguresIn(const TempFolder& program) {
    std::map<std::string, std::string> figures;
    const std::string path = program.File("tesvo_cc.figures");
    std::istringstream lines(TempFolder::PathExists(path) ? TempFolder::ReadFile(path) : "");
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        figures[line.substr(0, equals)] = line.substr(equals + 1, line.size() - equals - 2);
    }
    return figures;
}

/// The farm's lines of the metrics a server answers at /tesvo-metrics.
inline std::string FarmMetricLines(int port) {
    std::istringstream lines(Get(port, "/tesvo-metrics").body);
    std::string farm;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("tesvocc_farm_")) {
            farm += line + "\n";
        }
    }
    return farm;
}

/// How many of `statuses` were served.
inline std::size_t Admitted(const std::vector<int>& statuses) {
    return static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), 200));
}

}  // namespace testing_support
