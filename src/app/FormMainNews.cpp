#include <ctime>

#include "app/FormMain.h"
#include "app/QtText.h"
#include "monitor/MonitorPanel.h"
#include "platform/Shell.h"
#include "web/NewsPanel.h"
#include "web/WebTexts.h"

// The news panel of the introduction page and the server's public address in the chart title.
namespace app {
namespace {

constexpr int kNewsPollMs = 2000;
constexpr int kWebPumpMs = 50;

}  // namespace

void FormMain::BuildNewsPanel() {
    newsPanel_ = new web::NewsPanel(*http_, services_.shell, PictureSet(0));
    connect(&Timer_Once, &QTimer::timeout, this, &FormMain::Timer_Once_Timer);
    webPump_.setInterval(kWebPumpMs);
    connect(&webPump_, &QTimer::timeout, this, &FormMain::PumpWebRequests);
}

void FormMain::RequestNews() {
    newsPanel_->Feed().Request();
    if (newsPanel_->Feed().RequestSent()) {
        webPump_.start();
    }
}

void FormMain::StartNewsRequest() {
    if (newsPending_) {
        newsPending_ = false;
        RequestNews();
    }
}

void FormMain::HideNewsLabels(bool hide) {
    newsPanel_->HideNewsLabels(hide);
}

void FormMain::Timer_Once_Timer() {
    // The yield below may deliver this timer again; that tick has nothing to add.
    if (newsTickRunning_) {
        return;
    }
    newsTickRunning_ = true;
    StartNewsRequest();  // should the window not have been drawn yet
    Timer_Once.setInterval(kNewsPollMs);
    if (!newsPanel_->Feed().RequestSent()) {
        newsPanel_->SetStatus(web::texts::StatusNotSent);
        newsTickRunning_ = false;
        return;
    }
    services_.shell.Yield();
    if (newsPanel_->Feed().ReadyState() > 3) {
        Timer_Once.stop();
        HideNewsLabels(false);
        newsPanel_->ShowNews(std::time(nullptr));
    }
    newsPanel_->SetStatus(web::texts::StatusWaiting);
    // The lookup runs in the background: a slow or silent service never freezes the window. Its
    // answer reaches the chart title as soon as it arrives (PumpWebRequests).
    addressLookup_.Start();
    webPump_.start();
    newsTickRunning_ = false;
}

void FormMain::PumpWebRequests() {
    const bool newsOutstanding = newsPanel_->Feed().ReadyState() < 4 && newsPanel_->Feed().RequestSent();
    if (const auto address = addressLookup_.Poll()) {
        publicAddress_ = web::ShownAddress(*address);
        monitorPanel_->SetChartTitle(Q(web::texts::ChartTitlePrefix) + Q(publicAddress_) +
                                     Q(web::texts::ChartTitleSuffix));
    }
    if (!newsOutstanding && !addressLookup_.Outstanding()) {
        webPump_.stop();
    }
}

}  // namespace app
