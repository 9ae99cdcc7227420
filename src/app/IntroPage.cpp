#include "app/IntroPage.h"

#include <QLabel>

#include "app/AppTexts.h"
#include "app/QtActiveLabel.h"
#include "app/QtStyle.h"
#include "app/QtText.h"
#include "app/QtTwips.h"
#include "common/VendorSite.h"

namespace app {
namespace {

// A wrapping label for the long texts, top-aligned as the design draws them.
template <typename Label>
Label* MakeLabel(QWidget* parent, const char* name, std::string_view caption, QRect geometry,
                 const QColor& color) {
    auto* label = new Label(FromCrLf(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    SetTextColor(label, color);
    return label;
}

}  // namespace

IntroPage::IntroPage(QWidget* introPage, QWidget* systemPage) : QObject(introPage) {
    const QColor darkCyan(0, 64, 64);
    aboutTitle_ = MakeLabel<QLabel>(introPage, "Label_AboutTitle", texts::AboutTitleDesign,
                                    TwipsRect(360, 840, 4215, 255), QColor(0, 128, 0));
    aboutTitle_->setFont(SongFont(10.5, true, false));
    aboutTitle_->setWordWrap(false);

    about_ = MakeLabel<QtActiveLabel>(introPage, "Label_About", texts::AboutDesign,
                                      TwipsRect(360, 1200, 4215, 4335), darkCyan);
    about2_ = MakeLabel<QtActiveLabel>(introPage, "Label_About2", texts::About2Design,
                                       TwipsRect(4800, 3600, 3255, 1575), darkCyan);
    about_->SetLineSpacing(14);
    connect(about_, &QtActiveLabel::pressed, this, &IntroPage::dragRequested);
    connect(about2_, &QtActiveLabel::pressed, this, &IntroPage::dragRequested);

    getUrl_ = MakeLabel<QtActiveLabel>(introPage, "Label_GetUrl", texts::GetUrlCaption,
                                       TwipsRect(4920, 5280, 1935, 255), QColor(0, 0, 255));
    getUrl_->setFont(SongFont(9, false, true));
    getUrl_->setWordWrap(false);
    getUrl_->setToolTip(PlainToolTip(QString::fromStdString(common::VendorHost())));
    getUrl_->setCursor(Qt::PointingHandCursor);
    connect(getUrl_, &QtActiveLabel::clicked, this, [this] { emit siteRequested(); });

    aboutSystem_ = MakeLabel<QLabel>(systemPage, "Label_AboutSystem", texts::AboutSystemDesign,
                                     TwipsRect(6360, 840, 1815, 4815), QColor(64, 64, 64));
}

void IntroPage::LoadIntroduction() {
    aboutTitle_->setText(FromCrLf(texts::AboutTitle));
    about_->setText(FromCrLf(texts::About));
    about2_->setText(FromCrLf(texts::About2));
    aboutSystem_->setText(FromCrLf(texts::AboutSystem));
}

}  // namespace app
