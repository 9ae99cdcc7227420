#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "ui/Page.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace config {
class IniReader;
}
namespace platform {
class CommandRunner;
class Dialogs;
class Metabase;
class ProgramPaths;
class Shell;
}  // namespace platform

namespace iis {

class LockedDialog;

/// The system page: the defense switch, the repair, restart and apply buttons, the usage notes, and
/// the registration watchdog. Its frame (`Frame_System`) also holds the monitor, which the window
/// places there.
class SystemPage : public QObject, public ui::Page {
    Q_OBJECT

public:
    /// `osVersion` gives the system's version as major x 10 + minor; `restarts` runs the web
    /// server's restart and waits for its end.
    SystemPage(const config::IniReader& ini, const platform::ProgramPaths& paths,
               platform::Metabase& metabase, platform::Shell& shell, platform::Dialogs& dialogs,
               platform::CommandRunner& restarts, std::function<int()> osVersion);

    void Build(QWidget* area) override;
    /// Shows the defense switch's state (RefreshSystemStatus).
    void Load() override { RefreshSystemStatus(); }

    /// The frame that holds the switch, the buttons and the monitor.
    QGroupBox* Frame_System() const { return frame_; }

    /// Shows the switch's state and the repair button; the monitor then restarts with full detail.
    void RefreshSystemStatus();

    void Check_SysStatus_Click();
    void Cmd_Apply_Click();
    void Cmd_Repair_Click();
    void Cmd_IISReset_Click();
    /// Opens (or raises) the view of the clients locked now.
    void Label_Locked_Click();
    /// The view of locked clients, once opened.
    LockedDialog* LockedView() const { return locked_; }
    /// The registration watchdog: runs once, however often its timer fires.
    void Timer_Filter_Timer();

    QTimer Timer_Filter;
    /// The system's version as major x 10 + minor; replaceable so tests can play any system.
    std::function<int()> GetOsVersion;

Q_SIGNALS:
    /// The switch's state is on show: the monitor should run, in full detail.
    void statusShown();
    /// The watchdog learnt the system's version; the monitor reads the web server's counters by it.
    void systemVersionKnown(bool isServer2003);
    /// A repair registered the filter anew: the maker's service gets the installation report.
    void filterInstalled();

private:
    /// Ticks or unticks the switch and gives it the caption and colour of that state. Changing the
    /// box from here never counts as the user's click.
    void ShowSwitch(bool on);
    void ShowRepairButton(bool show);

    const config::IniReader& ini_;
    const platform::ProgramPaths& paths_;
    platform::Metabase& metabase_;
    platform::Shell& shell_;
    platform::Dialogs& dialogs_;
    platform::CommandRunner& restarts_;
    QGroupBox* frame_ = nullptr;
    QCheckBox* Check_SysStatus = nullptr;
    QPushButton* Cmd_Repair = nullptr;
    QPushButton* Cmd_IISReset = nullptr;
    QPushButton* Cmd_Apply = nullptr;
    /// Beside the switch while the defense only logs (dry run); in the repair button's place,
    /// which shows only while the switch is off.
    QLabel* Label_DryRun = nullptr;
    QWidget* area_ = nullptr;
    LockedDialog* locked_ = nullptr;
    bool repairRunning_ = false;
};

}  // namespace iis
