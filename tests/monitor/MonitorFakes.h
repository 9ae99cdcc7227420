/*
 * Provides test doubles for the counters and the command runner that the monitor reads.
 * FakeCounters answers each query from a public optional field and fails with "query failed" when
 * that field is empty. It also records the process names and web counter forms it was asked for.
 * FakeRunner records each command line and answers with a preset result and output. Total builds
 * the single "_Total" web service instance.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/CommandRunner.h"
#include "platform/SystemCounters.h"

namespace testing_support {

/// Counters whose every figure a test sets; an empty figure makes its query fail.
class FakeCounters : public platform::SystemCounters {
public:
    common::Result<int> ProcessorCount() override { return Answer(processorCount); }
    common::Result<std::int64_t> SystemTime() override { return Answer(systemTime); }
    common::Result<std::int64_t> IdleTime() override { return Answer(idleTime); }
    // Each requested name is kept in processQueries, so a test can see which process was sampled.
    common::Result<std::vector<platform::ProcessCounters>> QueryProcesses(const std::string& name) override {
        processQueries.push_back(name);
        return Answer(processes);
    }
    common::Result<std::vector<platform::WebServiceCounters>> QueryWebService(
        platform::WebCounterClass form) override {
        webQueries.push_back(form);
        // The raw and formatted forms answer from separate fields, so a test can fail one form and
        // not the other.
        return Answer(form == platform::WebCounterClass::Raw ? raw : formatted);
    }
    bool LastWebServiceFailureWasTransient() const override { return transient; }
    std::string MachineName() override { return "server"; }
    int OsVersion() override { return -1; }

    // Two processors by default; the monitor tests set one.
    std::optional<int> processorCount = 2;
    std::optional<std::int64_t> systemTime = 0;
    std::optional<std::int64_t> idleTime = 0;
    // An empty list by default: the query succeeds but finds no instances.
    std::optional<std::vector<platform::ProcessCounters>> processes =
        std::vector<platform::ProcessCounters>{};
    // Empty by default, so web service reads fail until a test sets them.
    std::optional<std::vector<platform::WebServiceCounters>> raw;
    std::optional<std::vector<platform::WebServiceCounters>> formatted;
    bool transient = false;  ///< a failing web service query failed for that read only
    std::vector<std::string> processQueries;
    std::vector<platform::WebCounterClass> webQueries;

private:
    template <typename T>
    static common::Result<T> Answer(const std::optional<T>& value) {
        if (!value) {
            return common::Failure{"query failed"};
        }
        return *value;
    }
};

/// A command runner that answers every run with the result a test set.
class FakeRunner : public platform::CommandRunner {
public:
    // The yield callback goes unused here.
    platform::CommandResult Run(const std::string& commandLine, const common::Yield&,
                                std::string& output) override {
        commands.push_back(commandLine);
        // Output is emptied unless the preset status is Ok, so a failed run yields no text.
        output = next.status == platform::CommandStatus::Ok ? nextOutput : std::string();
        return next;
    }

    platform::CommandResult next;
    std::string nextOutput;
    std::vector<std::string> commands;
};

/// A "_Total" instance with the three figures, and the defense's own figures when given.
inline platform::WebServiceCounters Total(std::int64_t current, std::int64_t maximum, std::int64_t bytes,
                                          std::optional<std::int64_t> locked = {},
                                          std::optional<std::int64_t> refused = {},
                                          std::optional<platform::FarmStoreState> farm = {}) {
    // Fields follow the order name, current, maximum, bytes, locked, refused, farm.
    return {"_Total", current, maximum, bytes, locked, refused, farm};
}

}  // namespace testing_support
