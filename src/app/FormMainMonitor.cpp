/*
 * Runs the system page's monitor: a repeating timer calls the monitor panel's Tick, and the
 * panel's pause button starts or stops that timer. BuildMonitor must run first, because the other
 * methods use the panel it creates. MonitorRunning tracks whether the timer runs and decides what
 * the next click does.
 */
#include "app/FormMain.h"
#include "app/QtText.h"
#include "monitor/MonitorPanel.h"
#include "monitor/MonitorTexts.h"

// The monitor cycle of the system page.
namespace app {
namespace {}  // namespace

void FormMain::BuildMonitor() {
    monitorPanel_ = new monitor::MonitorPanel(frameSystem_, services_.shell, services_.dialogs,
                                              services_.commands, services_.counters);
    connect(&Timer_GetSystem, &QTimer::timeout, this, &FormMain::Timer_GetSystem_Timer);
    connect(monitorPanel_, &monitor::MonitorPanel::CtrlTimerClicked, this, &FormMain::Cmd_CtrlTimer_Click);
}

void FormMain::StartMonitoring() {
    Timer_GetSystem.start();
    MonitorRunning = true;
    monitorPanel_->SetCtrlTimerCaption(Q(monitor::texts::Pause));
    DetailedMonitoring = true;
}

void FormMain::Timer_GetSystem_Timer() {
    monitorPanel_->Tick(DetailedMonitoring, IsServer2003);
}

void FormMain::Cmd_CtrlTimer_Click() {
    // The caption names the action the next click will take: Resume while paused, Pause while
    // running.
    if (MonitorRunning) {
        monitorPanel_->SetCtrlTimerCaption(Q(monitor::texts::Resume));
        MonitorRunning = false;
        Timer_GetSystem.stop();
    } else {
        monitorPanel_->SetCtrlTimerCaption(Q(monitor::texts::Pause));
        MonitorRunning = true;
        Timer_GetSystem.start();
    }
}

}  // namespace app
