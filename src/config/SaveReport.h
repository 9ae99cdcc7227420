#pragma once

#include <optional>
#include <string>

#include "common/Failure.h"

namespace platform {
class Dialogs;
}

namespace config {

/// The writes of one save: every write is made, and the first failure is kept for the report.
class SaveReport {
public:
    explicit SaveReport(std::string path) : path_(std::move(path)) {}

    void Note(const common::Status& status) {
        if (!status && !failure_) {
            failure_ = status.failure();
        }
    }
    bool ok() const { return !failure_.has_value(); }
    /// A paragraph shown after "保存完毕！" (the save itself worked, but something needs a look).
    void Warn(std::string text) { warning_ = std::move(text); }

    /// "保存完毕！" when every write worked (with the warning after it, if any); otherwise a warning
    /// that names the file and the reason.
    void Show(platform::Dialogs& dialogs) const;

private:
    std::string path_;
    std::optional<common::Failure> failure_;
    std::string warning_;
};

}  // namespace config
