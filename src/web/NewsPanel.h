#pragma once

#include <QFrame>
#include <QTimer>
#include <array>
#include <ctime>
#include <string>
#include <string_view>

#include "web/Net.h"
#include "web/NewsFeed.h"

class QLabel;

namespace platform {
class Shell;
}

namespace web {

/// The news panel of the introduction page (`Frame_Ads`): the status line `LbNews` and the five
/// headlines `lbNewslt0` to `lbNewslt4`, each a link to its item. It owns the news feed, its poll
/// (Timer_Once), the lookup of the server's public address, and the pump that moves both requests
/// on between the poll's ticks.
class NewsPanel : public QFrame {
    Q_OBJECT

public:
    NewsPanel(platform::HttpClient& client, platform::Shell& shell, QWidget* parent);

    /// Starts the poll; the news request itself waits for the window's first frame (it loads the
    /// web client, which nobody sees), or for the poll's first tick when no frame comes.
    void StartPolling();
    /// The window's first frame is on screen: the news request goes out, once.
    void FirstFrameShown() { StartNewsRequest(); }
    /// Stops the poll, as when the window closes or starts over.
    void StopPolling() { Timer_Once.stop(); }

    /// The server's address as the maker's web service last reported it; empty until then.
    const std::string& PublicAddress() const { return publicAddress_; }

    QTimer Timer_Once;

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

Q_SIGNALS:
    /// The chart's title with the server's public address, once the lookup has answered.
    void chartTitleReady(const QString& title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RequestNews();
    void StartNewsRequest();
    void Timer_Once_Timer();
    void PumpWebRequests();

    NewsFeed feed_;
    platform::Shell& shell_;
    AddressLookup addressLookup_;
    std::string publicAddress_;
    QTimer webPump_;  // moves the outstanding web requests on between the poll's ticks
    bool tickRunning_ = false;
    bool newsPending_ = false;  // set by StartPolling, cleared when the request goes out
    QLabel* status_ = nullptr;
    std::array<QLabel*, kNewsLabelCount> labels_{};
};

}  // namespace web
