/*
 * Holds the Qt-free state behind the locked-clients window. Refresh replaces the rows from the
 * list file in the program folder, and Summary turns the last read and the last unban into one
 * line. StartUnban runs UnbanClients on a std::async thread, and CollectUnban picks up its result
 * without blocking. While unban_ is valid, an unban is running or waiting to be collected, so no
 * second one starts.
 */
#include "iis/LockedView.h"

#include <chrono>

#include "common/Constants.h"
#include "iis/IisTexts.h"

namespace iis {

LockedView::LockedView(std::string programFolder, std::function<void()> pause)
    : folder_(std::move(programFolder)), pause_(std::move(pause)) {}

LockedView::~LockedView() {
    // The unban's thread uses this object's folder and pause: it ends before they go.
    if (unban_.valid()) {
        unban_.wait();
    }
}

// A failed read empties the rows and keeps its reason in missing_, so Summary shows that reason
// instead of a count of zero.
void LockedView::Refresh(std::time_t now) {
    auto list =
        platform::posix::ReadFreshLockedList(folder_ + "/" + std::string(common::LockedListFileName), now);
    if (list.ok()) {
        rows_ = std::move(list.value().entries);
        unlisted_ = list.value().unlisted;
        missing_.reset();
    } else {
        rows_.clear();
        unlisted_ = 0;
        missing_ = list.failure().description;
    }
}

std::string LockedView::Summary() const {
    std::string text;
    if (missing_) {
        text = *missing_;
    } else {
        // The count adds the unlisted entries to the listed rows: 3 rows and 2 unlisted read as 5.
        text = std::string(texts::LockedCountPrefix) + std::to_string(rows_.size() + unlisted_) +
               std::string(texts::LockedCountSuffix);
        if (unlisted_ > 0) {
            text += std::string(texts::LockedUnlistedPrefix) + std::to_string(unlisted_) +
                    std::string(texts::LockedUnlistedSuffix);
        }
    }
    if (unban_.valid()) {
        return text + "  " + std::string(texts::UnbanRunning);
    }
    return outcome_.empty() ? text : text + "  " + outcome_;
}

bool LockedView::StartUnban(std::vector<std::string> addresses) {
    if (unban_.valid() || addresses.empty()) {
        return false;
    }
    outcome_.clear();
    unban_ = std::async(std::launch::async, [this, chosen = std::move(addresses)] {
        return platform::posix::UnbanClients(folder_, chosen, pause_);
    });
    return true;
}

bool LockedView::CollectUnban() {
    if (!unban_.valid() || unban_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return false;
    }
    std::size_t done = 0;
    std::string failures;
    // get() leaves the future invalid, so UnbanRunning turns false and StartUnban accepts a new
    // unban. Each failure's reason is appended, joined by a full-width semicolon.
    for (const auto& outcome : unban_.get()) {
        if (outcome.ok()) {
            ++done;
        } else {
            failures += (failures.empty() ? "" : "；") + outcome.failure().description;
        }
    }
    outcome_ =
        std::string(texts::UnbanDonePrefix) + std::to_string(done) + std::string(texts::UnbanDoneSuffix);
    if (!failures.empty()) {
        outcome_ += failures;
    }
    return true;
}

}  // namespace iis
