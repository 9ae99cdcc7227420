/*
 * Builds the rule page's controls and moves its values between them and the configuration file
 * through a RuleForm. Build must run first: it creates every control under the given area and
 * keeps pointers to the ones that hold values, and these stay null until then. LoadRuleSettings
 * copies a form read from the file into the controls. SaveRule is reached from the save button; it
 * copies the controls into a form, hands that form to SaveRuleSettings, then copies back the
 * number boxes that saving may have filled with fallbacks.
 */
#include "config/RulePage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "config/ConfigTexts.h"
#include "config/IniReader.h"
#include "config/RuleSettings.h"
#include "formats/SettingsFormat.h"
#include "ui/QtText.h"
#include "ui/QtTwips.h"

namespace config {
namespace {

using ui::Q;

// Creates a control owned by its Qt parent, so the page never deletes it, names it, and places it
// at a pixel rectangle inside that parent. A group box has a title rather than text, and the
// compile-time branch picks that; every other type used here takes setText.
template <typename W>
W* Make(QWidget* parent, const char* name, std::string_view text, QRect geometry) {
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    if constexpr (!std::is_same_v<W, QGroupBox>) {
        widget->setText(Q(text));
    } else {
        widget->setTitle(Q(text));
    }
    widget->setGeometry(geometry);
    return widget;
}

// The configuration strings are UTF-8, and fromStdString decodes them as such.
QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The reverse of the overload above: the box's text, encoded as UTF-8.
std::string Text(const QLineEdit* box) {
    return box->text().toStdString();
}

}  // namespace

RulePage::RulePage(const IniReader& ini, platform::Dialogs& dialogs) : ini_(ini), dialogs_(dialogs) {}

void RulePage::Build(QWidget* area) {
    // Only the outer frame is placed in twips, converted by ui::TwipsRect; the controls inside use
    // pixel rectangles relative to their own group box.
    auto* frame = Make<QGroupBox>(area, "Frame3", texts::RuleFrame, ui::TwipsRect(0, 720, 8295, 4935));
    refuseAllAgent_ =
        Make<QCheckBox>(frame, "Check_RefuseAllAgentFlag", texts::RefuseAllAgent, {16, 22, 300, 20});

    auto* types = Make<QGroupBox>(frame, "Frame4", texts::FileTypeFrame, {16, 48, 521, 80});
    // The two option buttons share the same group box, so Qt keeps them exclusive: checking one
    // clears the other.
    wholeTypeNo_ =
        Make<QRadioButton>(types, "Option_CCWholeTypeFlagNo", texts::WholeTypeNo, {12, 22, 110, 22});
    // This text, and the digits given to the number boxes below, show only until LoadRuleSettings
    // replaces them.
    fileType_ = Make<QLineEdit>(types, "Text_CCFileType", ".asp,.php,.aspx", {128, 22, 380, 22});
    wholeTypeYes_ =
        Make<QRadioButton>(types, "Option_CCWholeTypeFlagYes", texts::WholeTypeYes, {12, 50, 300, 22});

    auto* numbers = Make<QGroupBox>(frame, "Frame5", texts::ParameterFrame, {16, 136, 521, 112});
    Make<QLabel>(numbers, "Label11", texts::ServerPower, {12, 25, 112, 18});
    serverPower_ = Make<QLineEdit>(numbers, "Text_MaxAccPerPage", "12", {128, 22, 80, 22});
    Make<QLabel>(numbers, "Label12", texts::RefuseSeconds, {12, 54, 112, 18});
    refuseSeconds_ = Make<QLineEdit>(numbers, "Text_RefuseSeconds", "120", {128, 51, 80, 22});
    Make<QLabel>(numbers, "Label2", texts::Seconds, {214, 54, 60, 18});
    Make<QLabel>(numbers, "Label13", texts::MaxIpHits, {12, 83, 112, 18});
    maxIpHits_ = Make<QLineEdit>(numbers, "Text_MaxIpHits", "12", {128, 80, 80, 22});
    Make<QLabel>(numbers, "Label8", texts::MaxIpHitsNote, {214, 83, 200, 18});
    // The newer settings take free places only: beside the first number and left of the save button.
    Make<QLabel>(numbers, "Label_Ipv6Prefix", texts::Ipv6Prefix, {290, 25, 122, 18})
        ->setToolTip(Q(texts::Ipv6PrefixTip));
    // The starting text is the key's fallback written as decimal digits.
    ipv6Prefix_ = Make<QLineEdit>(numbers, "Text_Ipv6Prefix",
                                  std::to_string(formats::numbers::Ipv6Prefix.fallback), {414, 22, 50, 22});

    redirect_ = Make<QCheckBox>(frame, "Check_RedirectUrl", texts::Redirect, {16, 258, 160, 22});
    redirect_->setToolTip(Q(texts::RedirectTip));
    redirectUrl_ = Make<QLineEdit>(frame, "Text_RedirectUrl", texts::RedirectUrlDesign, {178, 258, 359, 22});
    redirectUrl_->setToolTip(Q(texts::RedirectUrlTip));

    challenge_ = Make<QCheckBox>(frame, "Check_ChallengeFlag", texts::Challenge, {16, 294, 104, 22});
    challenge_->setToolTip(Q(texts::ChallengeTip));
    Make<QLabel>(frame, "Label_ChallengeSeconds", texts::ChallengeSeconds, {124, 296, 64, 18});
    challengeSeconds_ =
        Make<QLineEdit>(frame, "Text_ChallengeSeconds",
                        std::to_string(formats::numbers::ChallengeSeconds.fallback), {190, 294, 50, 22});
    Make<QLabel>(frame, "Label_ChallengeSecondsUnit", texts::ChallengeSecondsUnit, {244, 296, 16, 18});
    Make<QLabel>(frame, "Label_ChallengePerMinute", texts::ChallengePerMinute, {262, 296, 108, 18});
    challengePerMinute_ =
        Make<QLineEdit>(frame, "Text_ChallengePerMinute",
                        std::to_string(formats::numbers::ChallengePerMinute.fallback), {372, 294, 44, 22});
    Make<QLabel>(frame, "Label_ChallengePerMinuteUnit", texts::ChallengePerMinuteUnit, {420, 296, 16, 18});

    auto* save = Make<QPushButton>(frame, "Cmd_SaveRule", texts::Save, {449, 292, 88, 26});
    // The page is the connection's context object, so the connection is removed along with the
    // page.
    connect(save, &QPushButton::clicked, this, [this] { SaveRule(); });
}

// Needs Build to have run, since it writes through the control pointers.
void RulePage::LoadRuleSettings() {
    const RuleForm form = config::LoadRuleSettings(ini_);
    refuseAllAgent_->setChecked(form.refuseAllAgent);
    fileType_->setText(Text(form.fileType));
    (form.wholeType ? wholeTypeYes_ : wholeTypeNo_)->setChecked(true);
    // The enabled state comes only from the stored mode; no handler here changes it when the
    // option buttons are clicked.
    fileType_->setEnabled(form.fileTypeEnabled);
    serverPower_->setText(Text(form.serverPower));
    refuseSeconds_->setText(Text(form.refuseSeconds));
    maxIpHits_->setText(Text(form.maxIpHits));
    redirect_->setChecked(form.redirect);
    redirectUrl_->setText(Text(form.redirectUrl));
    challenge_->setChecked(form.challenge);
    challengeSeconds_->setText(Text(form.challengeSeconds));
    challengePerMinute_->setText(Text(form.challengePerMinute));
    ipv6Prefix_->setText(Text(form.ipv6Prefix));
}

// Reads every control into a fresh form, including the file-type box, whichever option button is
// checked.
void RulePage::SaveRule() {
    RuleForm form;
    form.refuseAllAgent = refuseAllAgent_->isChecked();
    form.fileType = Text(fileType_);
    form.wholeType = wholeTypeYes_->isChecked();
    form.serverPower = Text(serverPower_);
    form.refuseSeconds = Text(refuseSeconds_);
    form.maxIpHits = Text(maxIpHits_);
    form.redirect = redirect_->isChecked();
    form.redirectUrl = Text(redirectUrl_);
    form.challenge = challenge_->isChecked();
    form.challengeSeconds = Text(challengeSeconds_);
    form.challengePerMinute = Text(challengePerMinute_);
    form.ipv6Prefix = Text(ipv6Prefix_);
    // The form is passed by reference, and a blank number gets its fallback written into it; for
    // example, an emptied Text_MaxIpHits box comes back holding the fallback's digits. If the user
    // goes back at the question about characters the file cannot store, the form is left as read,
    // and each box just gets its own text again.
    SaveRuleSettings(ini_, dialogs_, form);
    // The fallbacks show in the boxes; the redirect box keeps the text as typed.
    serverPower_->setText(Text(form.serverPower));
    refuseSeconds_->setText(Text(form.refuseSeconds));
    maxIpHits_->setText(Text(form.maxIpHits));
    challengeSeconds_->setText(Text(form.challengeSeconds));
    challengePerMinute_->setText(Text(form.challengePerMinute));
    ipv6Prefix_->setText(Text(form.ipv6Prefix));
}

}  // namespace config
