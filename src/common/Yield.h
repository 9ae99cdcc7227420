#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

// A long task calls its yield between steps, so that the window can handle its pending events
// meanwhile. A task run without a window (a tool, a test) is given none, and the call does nothing.
namespace common {

class Yield {
public:
    Yield() = default;
    // Implicit, as std::function's: call sites pass a lambda, or nullptr for none.
    Yield(std::nullptr_t) {}
    template <typename F, typename = std::enable_if_t<std::is_invocable_v<F&>>>
    Yield(F run) : run_(std::move(run)) {}

    void operator()() const {
        if (run_) {
            run_();
        }
    }
    explicit operator bool() const { return static_cast<bool>(run_); }

private:
    std::function<void()> run_;
};

}  // namespace common
