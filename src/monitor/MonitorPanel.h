#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <memory>

#include "monitor/MonitorCycle.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;

namespace platform {
class CommandRunner;
class Dialogs;
class Shell;
class SystemCounters;
}  // namespace platform

namespace monitor {

class ucHistogram;

/// The monitor's controls on the system page (inside the frame Frame_System) and the cycle that
/// refreshes them. The window owns the timer and the monitor flags; this panel shows the results.
class MonitorPanel : public QObject, public MonitorView {
    Q_OBJECT

public:
    /// The backends default to the running system's when not given.
    MonitorPanel(QGroupBox* frame, platform::Shell& shell, platform::Dialogs& dialogs,
                 platform::CommandRunner* runner = nullptr, platform::SystemCounters* counters = nullptr);
    ~MonitorPanel() override;

    MonitorCycle& Cycle() { return *cycle_; }

    /// One refresh of every figure (the tick of Timer_GetSystem).
    void Tick(const bool& detailed, const bool& isServer2003);

    void SetCtrlTimerCaption(const QString& caption);
    /// Start-up hides the counter-source button.
    void HideSetWmi();
    /// The chart's title below it, as the maker's web service later completes it.
    void SetChartTitle(const QString& title);

    // MonitorView
    void SetLabel(MonitorLabel label, const std::string& text) override;
    void SetScaleAlarm(bool alarm) override;
    void AddChartPoint(std::int32_t value) override;
    void OfferCounterSetup() override;

    /// Cmd_SetWMI: asks, then runs the counter-source refresh tool without waiting for it.
    void Cmd_SetWMI_Click();

signals:
    void CtrlTimerClicked();

private:
    QLabel* AddLabel(const char* name, std::string_view text, int left, int top, int width, int height);

    QGroupBox* frame_;
    platform::Shell& shell_;
    platform::Dialogs& dialogs_;
    std::unique_ptr<platform::CommandRunner> ownRunner_;
    std::unique_ptr<platform::SystemCounters> ownCounters_;
    std::unique_ptr<MonitorCycle> cycle_;
    std::map<MonitorLabel, QLabel*> labels_;
    QLabel* full100_ = nullptr;
    QLabel* showTitle_ = nullptr;
    QPushButton* ctrlTimer_ = nullptr;
    QPushButton* setWmi_ = nullptr;
    ucHistogram* chart_ = nullptr;
    bool setupRun_ = false;  // the refresh tool was run; the button is not offered again
};

}  // namespace monitor
