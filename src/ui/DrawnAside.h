#pragma once

#include <QImage>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace ui {

/// Pictures drawn on a second thread, in the order they were queued, while the window's thread
/// goes on; each is taken (and waited for, if need be) when first painted. When no thread can be
/// had, they are drawn at once on the caller's.
class DrawnAside {
public:
    DrawnAside() = default;
    ~DrawnAside();
    DrawnAside(const DrawnAside&) = delete;
    DrawnAside& operator=(const DrawnAside&) = delete;

    /// Queues `draw`, which must touch nothing of the window's thread (a QImage, a font, a painter).
    std::shared_future<QImage> Add(std::function<QImage()> draw);
    /// Starts drawing what was queued; later additions are not drawn.
    void Start();

private:
    std::vector<std::packaged_task<QImage()>> queue_;
    std::thread worker_;
};

}  // namespace ui
