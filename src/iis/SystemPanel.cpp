/*
 * Builds the defense switch and the repair, restart and apply buttons inside a given group box, at
 * fixed twip positions, and gives the switch the caption and colour of its state. The widgets are
 * Qt children of the frame, so the frame owns them; the panel keeps only pointers.
 */
#include "iis/SystemPanel.h"

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QPalette>
#include <QPushButton>
#include <string_view>

#include "app/QtText.h"
#include "app/QtTwips.h"
#include "iis/IisTexts.h"

namespace iis {
namespace {

using app::Q;

QPushButton* MakeButton(QGroupBox* frame, const char* name, std::string_view caption, QRect where) {
    auto* button = new QPushButton(Q(caption), frame);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(where);
    return button;
}

// The switch starts ticked, matching the constructor's ShowSwitch(true).
QCheckBox* MakeSwitch(QGroupBox* frame) {
    auto* box = new QCheckBox(Q(texts::SwitchOnCaption), frame);
    box->setObjectName(QStringLiteral("Check_SysStatus"));
    box->setGeometry(app::TwipsRect(480, 360, 1695, 375));
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    font.setBold(true);
    box->setFont(font);
    // A style sheet, because the frame's own style sheet overrides a palette's background.
    box->setStyleSheet(QStringLiteral("QCheckBox { background-color: white; }"));
    box->setChecked(true);
    return box;
}

}  // namespace

// The const pointer members are filled in declaration order. The switch is created first, then the
// three buttons follow left to right at x = 2280, 3600 and 4920 twips.
SystemPanel::SystemPanel(QGroupBox* frame)
    : Check_SysStatus(MakeSwitch(frame)),
      Cmd_Repair(MakeButton(frame, "Cmd_Repair", texts::RepairCaption, app::TwipsRect(2280, 360, 1095, 375))),
      Cmd_IISReset(
          MakeButton(frame, "Cmd_IISReset", texts::IisResetCaption, app::TwipsRect(3600, 360, 1095, 375))),
      Cmd_Apply(MakeButton(frame, "Cmd_Apply", texts::ApplyCaption, app::TwipsRect(4920, 360, 1095, 375))) {
    ShowSwitch(true);
}

// Both text roles get the colour, green when on and red when off, because which role a check box's
// caption uses depends on the style.
void SystemPanel::ShowSwitch(bool on) {
    SetSwitchValue(on);
    Check_SysStatus->setText(Q(on ? texts::SwitchOnCaption : texts::SwitchOffCaption));
    QPalette palette = Check_SysStatus->palette();
    const QColor colour = on ? QColor(0, 128, 0) : QColor(255, 0, 0);
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    Check_SysStatus->setPalette(palette);
}

void SystemPanel::SetSwitchValue(bool on) {
    // setChecked emits no clicked signal, which alone runs the user's click handling.
    Check_SysStatus->setChecked(on);
}

}  // namespace iis
