#pragma once

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace iis {

/// The filter lifecycle's controls on the system page: the defense switch and the repair, restart
/// and apply buttons, placed in the system frame beside the monitor's controls.
class SystemPanel {
public:
    explicit SystemPanel(QGroupBox* frame);

    /// Ticks or unticks the switch and gives it the caption and colour of that state. Changing the
    /// box from here never counts as the user's click.
    void ShowSwitch(bool on);
    /// Sets only the box's value, leaving its caption and colour as they are.
    void SetSwitchValue(bool on);

    QCheckBox* const Check_SysStatus;
    QPushButton* const Cmd_Repair;
    QPushButton* const Cmd_IISReset;
    QPushButton* const Cmd_Apply;
};

}  // namespace iis
