#include <QCheckBox>
#include <QPushButton>

#include "app/AppTexts.h"
#include "app/FormMain.h"
#include "app/QtText.h"
#include "common/Constants.h"
#include "iis/AppPools.h"
#include "iis/Filter.h"
#include "iis/IisTexts.h"
#include "iis/SystemPanel.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "platform/SystemCounters.h"
#include "platform/WebServerControl.h"

// The system page's defense switch, its apply, repair and restart buttons, and the registration
// watchdog.
namespace app {
namespace {}  // namespace

void FormMain::BuildSystemPanel() {
    systemPanel_ = std::make_unique<iis::SystemPanel>(frameSystem_);
    // Only a user's click runs the switch's handling: "clicked" is not emitted when the program
    // sets the box, so showing a state can never ask the switch-off question.
    connect(systemPanel_->Check_SysStatus, &QCheckBox::clicked, this, [this] { Check_SysStatus_Click(); });
    connect(systemPanel_->Cmd_Apply, &QPushButton::clicked, this, [this] { Cmd_Apply_Click(); });
    connect(systemPanel_->Cmd_Repair, &QPushButton::clicked, this, [this] { Cmd_Repair_Click(); });
    connect(systemPanel_->Cmd_IISReset, &QPushButton::clicked, this, [this] { Cmd_IISReset_Click(); });
    connect(&Timer_Filter, &QTimer::timeout, this, [this] { Timer_Filter_Timer(); });
    // The system's own version (an injected counter source's, when there is one); tests may
    // replace it to play any system.
    GetOsVersion = [counters = services_.counters] {
        return counters != nullptr ? counters->OsVersion() : platform::GetOsVersion();
    };
}

void FormMain::ShowRepairButton(bool show) {
    systemPanel_->Cmd_Repair->setVisible(show);
    // A repair button that is shown can be pressed, unless a repair is still running (its
    // recycling lets the window handle clicks meanwhile).
    if (show && !repairRunning_) {
        systemPanel_->Cmd_Repair->setEnabled(true);
    }
}

void FormMain::RefreshSystemStatus() {
    const bool on = ini_.ReadDefenseSwitch();
    systemPanel_->ShowSwitch(on);
    ShowRepairButton(!on);
    StartMonitoring();
}

void FormMain::Check_SysStatus_Click() {
    bool on = true;
    if (!systemPanel_->Check_SysStatus->isChecked()) {
        on = services_.dialogs.Show(std::string(iis::texts::SwitchOffQuestion),
                                    platform::MessageIcon::Question,
                                    platform::MessageButtons::YesNo) != platform::MessageAnswer::Yes;
    }
    ini_.WriteDefenseSwitch(on);
    RefreshSystemStatus();
    systemPanel_->Cmd_Repair->hide();
}

void FormMain::Cmd_Apply_Click() {
    QPushButton* apply = systemPanel_->Cmd_Apply;
    apply->setText(Q(iis::texts::ProcessingCaption));
    apply->setEnabled(false);
    if (iis::RecycleAppPools(*metabase_, services_.shell, services_.dialogs)) {
        apply->setEnabled(true);
        services_.dialogs.Show(std::string(iis::texts::ApplyDone), platform::MessageIcon::Information,
                               platform::MessageButtons::Ok);
    }
    apply->setEnabled(true);
    apply->setText(Q(iis::texts::ApplyCaption));
}

void FormMain::Cmd_Repair_Click() {
    systemPanel_->Cmd_Repair->setEnabled(false);
    repairRunning_ = true;
    // A registration failure is not reported: the repair's outcome is the recycling's.
    const auto installed = iis::InstallFilter(*metabase_, common::FilterName, paths_.ComponentPath());
    const bool justInstalled = installed.ok() && installed.value();
    ini_.WriteDefenseSwitch(true);
    if (iis::RecycleAppPools(*metabase_, services_.shell, services_.dialogs)) {
        services_.dialogs.Show(std::string(iis::texts::RepairDone), platform::MessageIcon::Information,
                               platform::MessageButtons::Ok);
    }
    if (justInstalled) {
        SendInstallReport(std::string(texts::InstallReport) + std::string(common::ProgramVersion));
    }
    systemPanel_->Cmd_Repair->hide();
    repairRunning_ = false;
}

void FormMain::Cmd_IISReset_Click() {
    if (services_.dialogs.Show(std::string(iis::texts::IisResetQuestion), platform::MessageIcon::Question,
                               platform::MessageButtons::YesNo,
                               std::string(iis::texts::IisResetTitle)) == platform::MessageAnswer::No) {
        return;
    }
    // A restart that cannot do anything (no command, or a configuration the server would refuse)
    // is not started silently: the user learns why.
    if (auto ready = platform::CheckWebServerRestart(paths_.Folder()); !ready) {
        services_.dialogs.Show(ready.failure().description, platform::MessageIcon::Warning,
                               platform::MessageButtons::Ok);
        return;
    }
    systemPanel_->Cmd_IISReset->setEnabled(false);
    systemPanel_->Cmd_Apply->setEnabled(false);
    // The restart runs on in its own window; its outcome is never examined.
    (void)services_.shell.StartProcess(std::string(iis::texts::IisResetCommand),
                                       platform::WindowStyle::NormalFocus);
    services_.shell.Yield();
    services_.shell.Pause(100);
    systemPanel_->Cmd_IISReset->setEnabled(true);
    systemPanel_->Cmd_Apply->setEnabled(true);
}

void FormMain::Timer_Filter_Timer() {
    // Stopped before anything else: a tick that arrives while the question below is open must not
    // run the watchdog a second time.
    if (!Timer_Filter.isActive()) {
        return;
    }
    Timer_Filter.stop();
    IsServer2003 = GetOsVersion() == 52;
    if (iis::IsFilterRegistered(*metabase_, common::FilterName, paths_.ComponentPath())) {
        return;
    }
    if (services_.dialogs.Show(std::string(iis::texts::RepairQuestion), platform::MessageIcon::Question,
                               platform::MessageButtons::YesNo,
                               std::string(iis::texts::RepairQuestionTitle)) ==
        platform::MessageAnswer::Yes) {
        Cmd_Repair_Click();
    } else {
        ini_.WriteDefenseSwitch(false);
        systemPanel_->SetSwitchValue(false);
        ShowRepairButton(true);
    }
}

}  // namespace app
