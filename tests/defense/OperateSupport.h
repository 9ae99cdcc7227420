#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "platform/posix/LockedClients.h"
#include "support/ApacheServer.h"
#include "support/TempFolder.h"

// What the tests of the administrator's operations use against either web server: the list of
// locked clients, a client locked out, the metrics as the monitoring client parses them.
namespace testing_support {

inline constexpr const char* kMetricsPath = "/tesvo-metrics";

/// The list at `path` once it is fresh and `ready` holds for it (at most 5 s).
inline formats::LockedList LockedListWhen(const std::string& path,
                                          const std::function<bool(const formats::LockedList&)>& ready) {
    common::Result<formats::LockedList> list = common::Failure{"not read"};
    for (int i = 0; i < 50; ++i) {
        list = platform::posix::ReadFreshLockedList(path, std::time(nullptr));
        if (list.ok() && ready(list.value())) {
            return list.value();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << (list.ok() ? "the list never got there" : list.failure().description);
    return list.ok() ? list.value() : formats::LockedList{};
}

// Debian's own, which the package python3-prometheus-client serves (not one first on PATH).
inline constexpr const char* kPython = "/usr/bin/python3";

// The metrics' text as the monitoring client's own parser reads it: "name{labels} value" lines.
inline std::map<std::string, double> ParseMetrics(const std::string& text) {
    const TempFolder scratch("metrics");
    scratch.Write("metrics.txt", text);
    const std::string command =
        std::string(kPython) +
        " -c 'import sys\nfrom prometheus_client.parser import text_string_to_metric_families as f\n"
        "for fam in f(open(sys.argv[1]).read()):\n"
        "  for s in fam.samples:\n"
        "    print(s.name + \"{\" + \",\".join(k + \"=\" + v for k, v in sorted(s.labels.items())) + \"} \" "
        "+ repr(s.value))' " +
        scratch.File("metrics.txt") + " 2>&1";
    std::map<std::string, double> samples;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run python3";
        return samples;
    }
    char line[1024];
    std::string output;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
        const std::string sample(line);
        const auto space = sample.rfind(' ');
        try {
            samples[sample.substr(0, space)] = std::stod(sample.substr(space + 1));
        } catch (const std::exception&) {
            ADD_FAILURE() << "the parser said: " << sample;
        }
    }
    EXPECT_EQ(::pclose(pipe), 0) << output;
    return samples;
}

inline bool Lists(const formats::LockedList& list, const std::string& address) {
    for (const auto& entry : list.entries) {
        if (entry.address == address) {
            return true;
        }
    }
    return false;
}

inline void LockOut(int port, const std::string& source) {
    for (int i = 0; i < 3; ++i) {
        Get(port, "/a.html", source);
    }
    ASSERT_EQ(Get(port, "/a.html", source).status, 429) << source;
}

}  // namespace testing_support
