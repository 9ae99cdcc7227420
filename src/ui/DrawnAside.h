#pragma once

#include <QImage>
#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace ui {

/// Pictures drawn on a second thread, in the order they were queued, while the window's thread
/// goes on. A picture is taken when first painted: one the second thread has not reached yet is
/// drawn by the thread that wants it, and a thread that must wait for one being drawn draws the
/// last ones still queued meanwhile, so both processors work until the first frame. When no
/// thread can be had, every picture is drawn by the thread that wants it.
class DrawnAside {
    struct Queue;

public:
    /// One queued picture; copies share it.
    class Picture {
    public:
        Picture() = default;
        bool Valid() const { return queue_ != nullptr; }
        /// The picture, drawn here or waited for.
        const QImage& Get() const;

    private:
        friend class DrawnAside;
        Picture(std::shared_ptr<Queue> queue, std::size_t index) : queue_(std::move(queue)), index_(index) {}
        std::shared_ptr<Queue> queue_;
        std::size_t index_ = 0;
    };

    DrawnAside();
    ~DrawnAside();
    DrawnAside(const DrawnAside&) = delete;
    DrawnAside& operator=(const DrawnAside&) = delete;

    /// Queues `draw`, which must touch nothing of the window's thread (a QImage, a font, a painter).
    /// Every picture is queued before Start.
    Picture Add(std::function<QImage()> draw);
    /// Starts drawing what was queued on the second thread.
    void Start();

private:
    std::shared_ptr<Queue> queue_;
    std::thread worker_;
};

}  // namespace ui
