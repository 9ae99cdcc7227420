#pragma once

#include <QObject>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace platform {
class Dialogs;
}

namespace config {

class IniReader;

/// The rule page: the proxy block, the watched file types, three thresholds and the redirect.
class RulePage : public QObject {
    Q_OBJECT

public:
    RulePage(QWidget* page, const IniReader& ini, platform::Dialogs& dialogs);

    /// Fills the page from the configuration file.
    void LoadRuleSettings();
    /// Cmd_SaveRule: stores the page, with the fallbacks put back into the number boxes.
    void SaveRule();

private:
    const IniReader& ini_;
    platform::Dialogs& dialogs_;
    QCheckBox* refuseAllAgent_;
    QRadioButton* wholeTypeNo_;
    QLineEdit* fileType_;
    QRadioButton* wholeTypeYes_;
    QLineEdit* serverPower_;
    QLineEdit* refuseSeconds_;
    QLineEdit* maxIpHits_;
    QCheckBox* redirect_;
    QLineEdit* redirectUrl_;
};

}  // namespace config
