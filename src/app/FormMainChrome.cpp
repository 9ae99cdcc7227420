/*
 * Builds the window's fixed controls in twips and wires them so presses on the banner or a page
 * background drag the window, the logo and link open the vendor site, and a menu label selects its
 * page. The menu's highlight shapes, its labels and the seven page boxes sit in arrays indexed by
 * page number, shared with page selection. BuildChrome must run first, since the other methods
 * dereference those array entries. SelectPage moves the highlight, builds and shows the chosen
 * box, then runs that page's loader.
 */
#include <QGroupBox>
#include <QLabel>

#include "app/AppTexts.h"
#include "app/FormMain.h"
#include "app/IntroPage.h"
#include "app/QtActiveLabel.h"
#include "app/QtArtwork.h"
#include "app/QtDragWindow.h"
#include "app/QtMenuColors.h"
#include "app/QtPictureBox.h"
#include "app/QtShape.h"
#include "app/QtStyle.h"
#include "app/QtText.h"
#include "app/QtTwips.h"
#include "common/VendorSite.h"
#include "platform/Shell.h"

// The window's chrome (banner, links, menu), the seven pages and the navigation between them.
namespace app {

// at() throws std::out_of_range for an index outside 0 to 6 rather than reading past the array.
QWidget* FormMain::PictureSet(int index) const {
    return pictureSet_.at(static_cast<std::size_t>(index));
}

void FormMain::BuildChrome() {
    // Controls without a font of their own use the window's: "宋体" 9 pt.
    setFont(SongFont(9));

    auto* banner = new QtActiveLabel(QString(), this);
    banner->setObjectName(QStringLiteral("Image_Top"));
    banner->setGeometry(TwipsRect(0, 0, 10095, 900));
    banner->setPixmap(artwork::DrawBanner());
    connect(banner, &QtActiveLabel::pressed, this, &FormMain::DragWindow);

    auto* logo = new QtActiveLabel(QString(), this);
    logo->setObjectName(QStringLiteral("Label_Logo"));
    logo->setGeometry(TwipsRect(120, 120, 3015, 735));
    logo->setToolTip(Q(texts::LogoTip));
    logo->setCursor(Qt::PointingHandCursor);
    connect(logo, &QtActiveLabel::clicked, this, [this] { OpenVendorSite(); });

    labelVersion_ = new QLabel(Q(texts::VersionDesign), this);
    labelVersion_->setObjectName(QStringLiteral("Label_Version"));
    labelVersion_->setGeometry(TwipsRect(7680, 600, 1095, 255));
    labelVersion_->setFont(SongFont(9, true));
    // Presses pass through the version label to the banner beneath, so the window can still be
    // dragged from there.
    labelVersion_->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* link = new QtActiveLabel(QString::fromStdString(common::VendorHost()), this);
    link->setObjectName(QStringLiteral("Label_Link"));
    link->setGeometry(TwipsRect(120, 6000, 1575, 255));
    link->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    link->setFont(SongFont(9, false, true));
    SetTextColor(link, QColor(0, 0, 255));
    link->setCursor(Qt::PointingHandCursor);
    connect(link, &QtActiveLabel::clicked, this, [this] { OpenVendorSite(); });

    auto* leftBottom = new QLabel(Q(texts::LeftBottomDesign), this);
    leftBottom->setObjectName(QStringLiteral("Label_LeftBottom"));
    leftBottom->setGeometry(TwipsRect(120, 6360, 1575, 255));
    leftBottom->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    leftBottom->setToolTip(Q(texts::LeftBottomTip));
    SetTextColor(leftBottom, QColor(255, 0, 0));

    // The menu: each entry a label over its highlight shape, the shape 120 twips above the label.
    for (int i = 0; i < kPageCount; ++i) {
        const auto& entry = texts::Menu[i];
        auto* shape = new QtShape(this);
        shape->setObjectName(QStringLiteral("Shape_MenuLeft%1").arg(i));
        shape->setGeometry(TwipsRect(120, 1080 + 720 * i, 1575, 495));
        shapeMenuLeft_[static_cast<std::size_t>(i)] = shape;

        auto* label = new QtActiveLabel(Q(entry.caption), this);
        label->setObjectName(Q(entry.objectName));
        label->setGeometry(TwipsRect(120, 1200 + 720 * i, 1575, 375));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setFont(SongFont(10.5));
        label->setToolTip(Q(entry.tooltip));
        label->setCursor(Qt::PointingHandCursor);
        connect(label, &QtActiveLabel::pressed, this, [this, i] { SelectPage(i); });
        menuLabels_[static_cast<std::size_t>(i)] = label;
    }

    for (int i = 0; i < kPageCount; ++i) {
        auto* page = new QtPictureBox(this);
        page->setObjectName(QStringLiteral("PictureSet%1").arg(i));
        // The title picture is given as a function of the captured index, so each page's title and
        // subtitle are drawn only when the box asks for them.
        page->SetPicture(
            [i] { return artwork::DrawPageTitle(Q(texts::Menu[i].title), Q(texts::Menu[i].subtitle)); });
        connect(page, &QtPictureBox::backgroundPressed, this, &FormMain::DragWindow);
        pictureSet_[static_cast<std::size_t>(i)] = page;
    }
    // The introduction page receives the first two page boxes, and its drag and site requests go
    // to the same handlers as the banner and the links.
    introPage_ = new IntroPage(PictureSet(0), PictureSet(1));
    connect(introPage_, &IntroPage::dragRequested, this, &FormMain::DragWindow);
    connect(introPage_, &IntroPage::siteRequested, this, [this] { OpenVendorSite(); });

    // The version label lies on the banner.
    labelVersion_->raise();
    logo->raise();
}

void FormMain::ResetMenuStyles() {
    for (QtShape* shape : shapeMenuLeft_) {
        shape->SetBorderColor(MenuNormalBorder());
        shape->SetFillColor(MenuNormalBack());
    }
    // Every label loses its background fill and bold weight, keeping its other font settings.
    for (QtActiveLabel* label : menuLabels_) {
        label->setAutoFillBackground(false);
        QFont font = label->font();
        font.setBold(false);
        label->setFont(font);
    }
}

void FormMain::SetSystemFrameBorder() {
    // A framed group box draws one thin line around its contents. A style sheet would do the same
    // but would also restyle every control of the system page inside the frame.
    frameSystem_->setFlat(false);
}

void FormMain::LayoutPages() {
    for (QtPictureBox* page : pictureSet_) {
        // Every box gets the same rectangle, 120, 64, 553 x 377 px, whose right and bottom edges
        // (1800 + 8295 = 10095 and 960 + 5655 = 6615 twips) meet the client area's, so only
        // visibility tells the pages apart.
        page->setGeometry(TwipsRect(1800, 960, 8295, 5655));
    }
}

void FormMain::ShowCurrentPage() {
    // Hiding all boxes before showing one keeps exactly one page visible, whatever was shown
    // before.
    for (QtPictureBox* page : pictureSet_) {
        page->hide();
    }
    PictureSet(currentPage_)->show();
}

void FormMain::FixWindowSize() {
    setFixedSize(kClientWidth, kClientHeight);
}

void FormMain::SelectPage(int index) {
    // An index outside the menu leaves the highlight, the current page and the shown page
    // unchanged.
    if (index < 0 || index >= kPageCount) {
        return;
    }
    // The old entry's border and fill go back to normal, while the new entry only gets the
    // selected fill.
    Shape_MenuLeft(currentPage_)->SetBorderColor(MenuNormalBorder());
    Shape_MenuLeft(currentPage_)->SetFillColor(MenuNormalBack());
    Shape_MenuLeft(index)->SetFillColor(MenuSelectedBack());
    currentPage_ = index;
    // The page is built before it is shown and before its loader runs, so the loader finds its
    // controls in place.
    BuildPage(index);
    ShowCurrentPage();
    switch (index) {
        case 1:
            RefreshSystemStatus();
            break;
        case 2:
            LoadRuleSettings();
            break;
        case 3:
            LoadWhiteLists();
            break;
        case 4:
            LoadBlackLists();
            break;
        case 5:
            LoadSpiders();
            break;
        case 6:
            LoadDefenseLog();
            DetailedMonitoring = false;
            break;
        default:
            break;
    }
}

void FormMain::MoveHand() {
    if (QWidget* under = QApplication::widgetAt(QCursor::pos()); under != nullptr && isAncestorOf(under)) {
        under->setCursor(HandCursor);
    }
}

void FormMain::OpenVendorSite() {
    services_.shell.OpenAddress(common::VendorSiteAddress());
}

void FormMain::LoadIntroduction() {
    introPage_->LoadIntroduction();
}

// Forwards the pressed button, with this window, to the shared dragging helper.
void FormMain::DragWindow(Qt::MouseButton button) {
    app::DragWindow(this, button);
}

}  // namespace app
