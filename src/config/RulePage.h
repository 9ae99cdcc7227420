#pragma once

#include <QObject>

#include "ui/Page.h"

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
class RulePage : public QObject, public ui::Page {
    Q_OBJECT

public:
    RulePage(const IniReader& ini, platform::Dialogs& dialogs);

    void Build(QWidget* area) override;
    /// Fills the page from the configuration file.
    void Load() override { LoadRuleSettings(); }

    /// Fills the page from the configuration file.
    void LoadRuleSettings();
    /// Cmd_SaveRule: stores the page, with the fallbacks put back into the number boxes.
    void SaveRule();

private:
    const IniReader& ini_;
    platform::Dialogs& dialogs_;
    QCheckBox* refuseAllAgent_ = nullptr;
    QRadioButton* wholeTypeNo_ = nullptr;
    QLineEdit* fileType_ = nullptr;
    QRadioButton* wholeTypeYes_ = nullptr;
    QLineEdit* serverPower_ = nullptr;
    QLineEdit* refuseSeconds_ = nullptr;
    QLineEdit* maxIpHits_ = nullptr;
    QCheckBox* redirect_ = nullptr;
    QLineEdit* redirectUrl_ = nullptr;
    QCheckBox* challenge_ = nullptr;
    QLineEdit* challengeSeconds_ = nullptr;
    QLineEdit* challengePerMinute_ = nullptr;
    QLineEdit* ipv6Prefix_ = nullptr;
};

}  // namespace config
