#include "ui/DrawnAside.h"

#include <system_error>

namespace ui {

struct DrawnAside::Queue {
    struct Task {
        explicit Task(std::function<QImage()> draw)
            : work(std::move(draw)), result(work.get_future().share()) {}
        std::packaged_task<QImage()> work;
        std::shared_future<QImage> result;
        std::atomic<bool> claimed{false};
    };

    // Draws task `i` here unless a thread has claimed it already; true when it was drawn here.
    bool DrawUnclaimed(std::size_t i) {
        if (tasks[i]->claimed.exchange(true)) {
            return false;
        }
        tasks[i]->work();
        return true;
    }

    std::vector<std::unique_ptr<Task>> tasks;
};

const QImage& DrawnAside::Picture::Get() const {
    Queue& queue = *queue_;
    const std::shared_future<QImage>& result = queue.tasks[index_]->result;
    if (!queue.DrawUnclaimed(index_)) {
        // Drawn elsewhere now: draw the others still queued, from the last, rather than wait idle.
        for (std::size_t i = queue.tasks.size(); i-- > 0;) {
            if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                break;
            }
            queue.DrawUnclaimed(i);
        }
    }
    return result.get();
}

DrawnAside::DrawnAside() : queue_(std::make_shared<Queue>()) {}

DrawnAside::~DrawnAside() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

DrawnAside::Picture DrawnAside::Add(std::function<QImage()> draw) {
    queue_->tasks.push_back(std::make_unique<Queue::Task>(std::move(draw)));
    return Picture(queue_, queue_->tasks.size() - 1);
}

void DrawnAside::Start() {
    try {
        worker_ = std::thread([queue = queue_] {
            for (std::size_t i = 0; i < queue->tasks.size(); ++i) {
                queue->DrawUnclaimed(i);
            }
        });
    } catch (const std::system_error&) {
        // No second thread: each picture is drawn when it is wanted.
    }
}

}  // namespace ui
