#include "ui/DrawnAside.h"

#include <system_error>

namespace ui {

DrawnAside::~DrawnAside() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

std::shared_future<QImage> DrawnAside::Add(std::function<QImage()> draw) {
    queue_.emplace_back(std::move(draw));
    return queue_.back().get_future().share();
}

void DrawnAside::Start() {
    auto drawAll = [queue = std::move(queue_)]() mutable {
        for (auto& task : queue) {
            task();
        }
    };
    queue_.clear();
    try {
        worker_ = std::thread(std::move(drawAll));
    } catch (const std::system_error&) {
        drawAll();  // the lambda still holds the queue when the thread could not start
    }
}

}  // namespace ui
