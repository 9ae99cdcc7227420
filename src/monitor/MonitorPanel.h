#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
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

/// The monitor on the system page (inside the frame Frame_System): its controls, the cycle that
/// refreshes them once a second (Timer_GetSystem), whether it runs and in how much detail, and the
/// pause button. The share of the web server in the processor time goes to a label of the window's
/// own, handed over at build time.
class MonitorPanel : public QObject, public MonitorView {
    Q_OBJECT

public:
    MonitorPanel(QGroupBox* frame, QLabel* shareLabel, platform::Shell& shell, platform::Dialogs& dialogs,
                 platform::CommandRunner& runner, platform::SystemCounters& counters);
    ~MonitorPanel() override;

    MonitorCycle& Cycle() { return *cycle_; }

    /// Starts the cycle with full detail, also after the user paused it.
    void StartMonitoring();
    /// Goes on with the census only: the log page was chosen.
    void DropDetail() { detailed_ = false; }
    /// Stops the cycle's timer (the window closes, or starts over); the states stay as they are.
    void Stop() { Timer_GetSystem.stop(); }
    /// The web server's counters are read as that system's version offers them.
    void SetServer2003(bool isServer2003) { isServer2003_ = isServer2003; }

    bool MonitorRunning() const { return running_; }
    bool DetailedMonitoring() const { return detailed_; }
    bool IsServer2003() const { return isServer2003_; }

    /// Start-up hides the counter-source button.
    void HideSetWmi();
    /// The chart's title below it, as the maker's web service later completes it.
    void SetChartTitle(const QString& title);

    /// Cmd_SetWMI: asks, then runs the counter-source refresh tool without waiting for it.
    void Cmd_SetWMI_Click();

    QTimer Timer_GetSystem;

    // MonitorView
    void SetLabel(MonitorLabel label, const std::string& text) override;
    void SetScaleAlarm(bool alarm) override;
    void AddChartPoint(std::int32_t value) override;
    void OfferCounterSetup() override;

private:
    /// One refresh of every figure (the tick of Timer_GetSystem).
    void Tick();
    /// Cmd_CtrlTimer: pauses a running cycle, resumes a paused one.
    void Cmd_CtrlTimer_Click();
    QLabel* AddLabel(const char* name, std::string_view text, int left, int top, int width, int height);

    QGroupBox* frame_;
    QLabel* shareLabel_;
    platform::Shell& shell_;
    platform::Dialogs& dialogs_;
    std::unique_ptr<MonitorCycle> cycle_;
    std::map<MonitorLabel, QLabel*> labels_;
    QLabel* full100_ = nullptr;
    QLabel* showTitle_ = nullptr;
    QPushButton* ctrlTimer_ = nullptr;
    QPushButton* setWmi_ = nullptr;
    ucHistogram* chart_ = nullptr;
    bool setupRun_ = false;  // the refresh tool was run; the button is not offered again
    bool running_ = false;
    bool detailed_ = false;
    bool isServer2003_ = false;
};

}  // namespace monitor
