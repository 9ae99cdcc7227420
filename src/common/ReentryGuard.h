#pragma once

// A routine that lets the window run its events (a yield, a message box) can be entered again by
// a timer tick or a click before it returns. The guard marks it as running for its scope; a second
// entry sees that and leaves at once.
namespace common {

class ReentryGuard {
public:
    explicit ReentryGuard(bool& running) : running_(running), entered_(!running) { running_ = true; }
    ~ReentryGuard() {
        if (entered_) {
            running_ = false;
        }
    }
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;

    /// False when the routine was already running: the caller returns without doing anything.
    bool Entered() const { return entered_; }

private:
    bool& running_;
    bool entered_;
};

}  // namespace common
