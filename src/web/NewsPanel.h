#pragma once

#include <QFrame>
#include <array>
#include <ctime>
#include <string_view>

#include "web/NewsFeed.h"

class QLabel;

namespace platform {
class Shell;
}

namespace web {

/// The news panel of the introduction page (`Frame_Ads`): the status line `LbNews` and the five
/// headlines `lbNewslt0` to `lbNewslt4`, each a link to its item. It owns the news feed.
class NewsPanel : public QFrame {
    Q_OBJECT

public:
    NewsPanel(platform::HttpClient& client, platform::Shell& shell, QWidget* parent);

    NewsFeed& Feed() { return feed_; }
    QLabel* StatusLine() const { return status_; }
    QLabel* NewsLabel(int index) const { return labels_.at(static_cast<std::size_t>(index)); }

    void SetStatus(std::string_view text);
    void HideNewsLabels(bool hide);

    /// Parses the arrived reply and shows it on the labels. An empty reply changes nothing; a
    /// reply that cannot be parsed leaves the labels as they are.
    void ShowNews(std::time_t now);

    /// The pointer moved over label `index`: hand cursor and the hover colours.
    void HoverNewsLabel(int index, std::time_t now);
    /// Label `index` was clicked: its item's address is opened, if it is a web address.
    void ClickNewsLabel(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetColour(QLabel* label, const QColor& colour);

    NewsFeed feed_;
    platform::Shell& shell_;
    QLabel* status_ = nullptr;
    std::array<QLabel*, kNewsLabelCount> labels_{};
};

}  // namespace web
