/*
 * Builds the introduction page's labels and turns their mouse events into the page's own signals.
 * AboutAhead describes the long text so it can be drawn in advance. The constructor keeps that
 * prepared picture, and Build passes it to the about label along with the same line spacing. Build
 * first places the design captions, and LoadIntroduction later replaces the three texts with the
 * ones shown at start-up.
 */
#include "app/IntroPage.h"

#include <QLabel>

#include "app/AppTexts.h"
#include "common/VendorSite.h"
#include "ui/QtActiveLabel.h"
#include "ui/QtStyle.h"
#include "ui/QtText.h"
#include "ui/QtTwips.h"

namespace app {
namespace {

using ui::FromCrLf;
using ui::QtActiveLabel;
using ui::TwipsRect;

// A wrapping label for the long texts, top-aligned as the design draws them.
template <typename Label>
Label* MakeLabel(QWidget* parent, const char* name, std::string_view caption, QRect geometry,
                 const QColor& color) {
    auto* label = new Label(FromCrLf(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text, so any markup-like characters in the captions are shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ui::SetTextColor(label, color);
    return label;
}

const QColor kDarkCyan(0, 64, 64);
// The same rectangle and line spacing place the live label in Build and size the picture in
// AboutAhead, so the picture drawn in advance fits the label exactly.
constexpr QRect kAboutPlace = TwipsRect(360, 1200, 4215, 4335);
constexpr int kAboutLineSpacing = 14;

}  // namespace

ui::SpacedText IntroPage::AboutAhead(qreal pixelRatio) {
    // The label's own font is the window's; the page behind it is white.
    return {FromCrLf(texts::About), ui::SongFont(9),   kDarkCyan, Qt::white,
            kAboutPlace.size(),     kAboutLineSpacing, pixelRatio};
}

IntroPage::IntroPage(ui::PreparedText preparedAbout) : preparedAbout_(std::move(preparedAbout)) {}

void IntroPage::Build(QWidget* introPage) {
    const QColor darkCyan = kDarkCyan;
    aboutTitle_ = MakeLabel<QLabel>(introPage, "Label_AboutTitle", texts::AboutTitleDesign,
                                    TwipsRect(360, 840, 4215, 255), QColor(0, 128, 0));
    aboutTitle_->setFont(ui::SongFont(10.5, true, false));
    // The title stays on one line, overriding the wrapping that MakeLabel switched on.
    aboutTitle_->setWordWrap(false);

    about_ = MakeLabel<QtActiveLabel>(introPage, "Label_About", texts::AboutDesign, kAboutPlace, darkCyan);
    about2_ = MakeLabel<QtActiveLabel>(introPage, "Label_About2", texts::About2Design,
                                       TwipsRect(4800, 3600, 3255, 1575), darkCyan);
    about_->SetLineSpacing(kAboutLineSpacing);
    about_->SetPrepared(preparedAbout_);
    // The mouse button carried by pressed is forwarded unchanged as dragRequested's argument.
    connect(about_, &QtActiveLabel::pressed, this, &IntroPage::dragRequested);
    connect(about2_, &QtActiveLabel::pressed, this, &IntroPage::dragRequested);

    getUrl_ = MakeLabel<QtActiveLabel>(introPage, "Label_GetUrl", texts::GetUrlCaption,
                                       TwipsRect(4920, 5280, 1935, 255), QColor(0, 0, 255));
    getUrl_->setFont(ui::SongFont(9, false, true));
    getUrl_->setWordWrap(false);
    getUrl_->setToolTip(ui::PlainToolTip(QString::fromStdString(common::VendorHost())));
    getUrl_->setCursor(Qt::PointingHandCursor);
    // The link does not open anything itself; it only emits siteRequested and leaves the action to
    // the listener.
    connect(getUrl_, &QtActiveLabel::clicked, this, [this] { Q_EMIT siteRequested(); });
}

void IntroPage::LoadIntroduction() {
    aboutTitle_->setText(FromCrLf(texts::AboutTitle));
    about_->setText(FromCrLf(texts::About));
    about2_->setText(FromCrLf(texts::About2));
}

}  // namespace app
