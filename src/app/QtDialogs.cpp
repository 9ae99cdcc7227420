/*
 * Shows the platform's message boxes with Qt. Show maps the icon through ToQt, uses the program
 * title when the caption is empty, turns CR LF into LF, and runs a modal box parented to the
 * widget given to SetOwner, or to no widget before then. A Yes/No request gets two buttons and
 * answers Yes only when the Yes button was clicked; any other request gets one OK button and
 * always answers Ok.
 */
#include "app/QtDialogs.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "common/Constants.h"

namespace app {
namespace {

// MessageIcon::None, and any value the switch does not list, falls through to NoIcon.
QMessageBox::Icon ToQt(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::Information:
            return QMessageBox::Information;
        case platform::MessageIcon::Warning:
            return QMessageBox::Warning;
        case platform::MessageIcon::Question:
            return QMessageBox::Question;
        case platform::MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

platform::MessageAnswer QtDialogs::Show(const std::string& text, platform::MessageIcon icon,
                                        platform::MessageButtons buttons, const std::string& title) {
    const std::string& caption = title.empty() ? std::string(common::ProgramTitle) : title;
    // The system's texts break lines with CR LF; Qt's labels break at LF.
    QString body = QString::fromStdString(text);
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(ToQt(icon), QString::fromStdString(caption), body, QMessageBox::NoButton, owner_);
    // Descriptions carry paths, file contents and replies: never drawn as markup.
    box.setTextFormat(Qt::PlainText);
    // No is the escape button, so Escape or closing the box also answers No.
    if (buttons == platform::MessageButtons::YesNo) {
        box.addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
        QAbstractButton* no = box.addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() != nullptr && box.buttonRole(box.clickedButton()) == QMessageBox::YesRole
                   ? platform::MessageAnswer::Yes
                   : platform::MessageAnswer::No;
    }
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.exec();
    return platform::MessageAnswer::Ok;
}

}  // namespace app
