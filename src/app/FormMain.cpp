/*
 * Builds the program's main window and decides at start-up which mode runs. The constructor makes
 * all seven page objects, builds the chrome and the introduction and system pages at once, creates
 * the monitor and news panels and connects the system page's signals to them; the other pages are
 * built when first selected. Form_Load reads the command line and runs one unattended mode,
 * refuses when there is no display, stops at a second instance, or runs window mode. The
 * unattended modes leave their result text in modeReport_. A Pending failure is carried through
 * install and window mode, and each step that reports its own failures resets it, so only an
 * unreported one reaches a dialog.
 */
#include "app/FormMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QResizeEvent>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>
#include <thread>

#include "app/AppTexts.h"
#include "app/IntroPage.h"
#include "app/Predrawn.h"
#include "app/QtArtwork.h"
#include "common/Constants.h"
#include "common/Files.h"
#include "common/Text.h"
#include "common/VendorSite.h"
#include "config/ConfigTexts.h"
#include "config/ListPage.h"
#include "config/LogPage.h"
#include "config/RulePage.h"
#include "iis/Filter.h"
#include "iis/IisTexts.h"
#include "iis/Restart.h"
#include "iis/SystemPage.h"
#include "monitor/MonitorPanel.h"
#include "platform/CommandLine.h"
#include "platform/Dialogs.h"
#include "platform/Metabase.h"
#include "platform/Shell.h"
#include "platform/SystemCounters.h"
#include "platform/ToolFiles.h"
#include "platform/posix/ApacheInclude.h"
#include "platform/posix/LockedClients.h"
#include "platform/posix/WebServerControl.h"
#include "ui/QtActiveLabel.h"
#include "ui/QtDragWindow.h"
#include "ui/QtMenuColors.h"
#include "ui/QtPictureBox.h"
#include "ui/QtShape.h"
#include "ui/QtStyle.h"
#include "ui/QtText.h"
#include "ui/QtTwips.h"
#include "web/Net.h"
#include "web/NewsPanel.h"

namespace app {
namespace {

using ui::Q;
using ui::TwipsRect;

// The pages, in the menu's order.
enum PageIndex : int {
    // The values 0 to 6 index pages_, pictureSet_, shapeMenuLeft_, menuLabels_ and texts::Menu
    // alike, so their orders must agree.
    kIntroPage,
    kSystemPage,
    kRulePage,
    kWhiteListPage,
    kBlackListPage,
    kSpiderPage,
    kLogPage
};

// "tool" "folder" switches. Each path is quoted so that it reaches the tool as one argument,
// whatever blanks, quotes or other characters the folder's name holds.
std::string AclCommand(const std::string& tool, const std::string& folder, std::string_view switches) {
    // With switches " /t /e /p everyone:r", the result is the quoted tool, one blank, the quoted
    // folder, then the switches, which bring their own leading blank.
    return platform::QuoteArgument(tool) + " " + platform::QuoteArgument(folder) + std::string(switches);
}

// Two lists on Frame6. Each entry names its caption label, count label and text box, then a text
// and the settings key of formats::keys it is saved under; the Save button is Cmd_SaveWhite.
config::ListPage::Layout WhiteListLayout() {
    namespace texts = config::texts;
    return {"Frame6",
            texts::WhiteFrame,
            {{"Label1", texts::WhiteUrl, "Label_UrlWhiteCount", "Text_WhiteUrl", "localhost",
              formats::keys::CCWhiteList},
             {"Label14", texts::WhiteIp, "Label_IpWhiteCount", "Text_WhiteIP", "127.0.0.1",
              formats::keys::CCWhiteIpList}},
            {0, 1},
            {0, 1},
            "Cmd_SaveWhite"};
}

// The referer URL list and the black IP list, both with empty texts; the index lists run 1, 0
// where the white list's run 0, 1.
config::ListPage::Layout BlackListLayout() {
    namespace texts = config::texts;
    return {
        "Frame7",
        texts::BlackFrame,
        {{"Label16", texts::RefererUrl, "Label_UrlRefererWhiteCount", "Text_RefererUrl", "",
          formats::keys::CCHttpReferer},
         {"Label15", texts::BlackIp, "Label_IpBlackCount", "Text_BlackIP", "", formats::keys::CCBlackIpList}},
        {1, 0},
        {1, 0},
        "Cmd_SaveBlack"};
}

// A single list with no frame: a null frame name and an empty frame caption.
config::ListPage::Layout SpiderLayout() {
    namespace texts = config::texts;
    return {
        nullptr,
        {},
        {{"Label17", texts::Spiders, "Label_SpiderCount", "Text_Spiders", "baidu", formats::keys::CCSpiders}},
        {0},
        {0},
        "Cmd_SaveSpiders"};
}

}  // namespace

// banner_ and firstTitle_ are queued on drawnAside_ before it starts. ini_ is given
// paths_.ConfigFile(), so paths_ must be declared before ini_ in the class; members are
// initialised in declaration order, not in this list's order.
FormMain::FormMain(AppServices services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      banner_(drawnAside_.Add(predrawn::Banner)),
      firstTitle_(drawnAside_.Add([] { return predrawn::PageTitle(kIntroPage); })),
      paths_(services.shell.ProgramFolder()),
      ini_(paths_.ConfigFile()) {
    setObjectName(QStringLiteral("FormMain"));
    // The window title is the program title, " - ", then the vendor's host name.
    setWindowTitle(Q(common::ProgramTitle) + Q(texts::CaptionSeparator) +
                   QString::fromStdString(common::VendorHost()));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(218, 225, 235));
    setPalette(pal);
    setAutoFillBackground(true);
    // Fixes the size before any control exists; resizeEvent keeps it fixed afterwards.
    FixWindowSize();

    // The page table. Each page is built when first chosen; the introduction and the system page
    // at once, because the news poll, the watchdog and the monitor work before anyone chooses them.
    const ui::SpacedText about = IntroPage::AboutAhead(devicePixelRatioF());
    // The page and the drawn About picture are given the same spaced text, measured at this
    // window's device pixel ratio.
    auto intro = std::make_unique<IntroPage>(
        ui::PreparedText{about, drawnAside_.Add([about] { return predrawn::About(about); })});
    // The first use of a font reads the font list and the Song family's fallbacks, which every
    // thread shares afterwards: the second thread reads them while this one builds the controls.
    drawnAside_.Add([] {
        // The height is thrown away; only the font's first use matters.
        QFontMetrics(ui::SongFont(9)).height();
        return QImage();
    });
    // Every Add above comes before Start, so all four jobs are queued before the second thread
    // begins.
    drawnAside_.Start();
    // The raw pointer stays valid after the page moves into pages_, which owns it for the form's
    // lifetime.
    introPage_ = intro.get();
    // The OS version callback captures services_.counters by reference, so it reads the counters
    // each time it is called.
    auto system = std::make_unique<iis::SystemPage>(
        ini_, paths_, services_.metabase, services_.shell, services_.dialogs, services_.restarts,
        [&counters = services_.counters] { return counters.OsVersion(); });
    systemPage_ = system.get();
    pages_[kIntroPage].page = std::move(intro);
    pages_[kSystemPage].page = std::move(system);
    // These pages are only constructed here; SelectPage builds their controls.
    pages_[kRulePage].page = std::make_unique<config::RulePage>(ini_, services_.dialogs);
    pages_[kWhiteListPage].page =
        std::make_unique<config::ListPage>(WhiteListLayout(), ini_, services_.dialogs);
    pages_[kBlackListPage].page =
        std::make_unique<config::ListPage>(BlackListLayout(), ini_, services_.dialogs);
    pages_[kSpiderPage].page = std::make_unique<config::ListPage>(SpiderLayout(), ini_, services_.dialogs);
    pages_[kLogPage].page = std::make_unique<config::LogPage>(paths_, services_.shell, services_.dialogs);

    // BuildChrome must run before BuildPage: BuildPage parents each page's controls to a picture
    // box from pictureSet_, which BuildChrome fills, and the monitor below needs labelLeftBottom_.
    BuildChrome();
    BuildPage(kIntroPage);
    BuildPage(kSystemPage);
    connect(introPage_, &IntroPage::dragRequested, this, &FormMain::DragWindow);
    connect(introPage_, &IntroPage::siteRequested, this, [this] { OpenVendorSite(); });

    // The monitor needs the system page's frame, so it can only be made after
    // BuildPage(kSystemPage).
    monitor_ = new monitor::MonitorPanel(systemPage_->Frame_System(), labelLeftBottom_, services_.shell,
                                         services_.dialogs, services_.commands, services_.counters);
    news_ = new web::NewsPanel(services_.http, services_.shell, PictureSet(kIntroPage));
    // Covers every label and box under the window as it stands now; pages built later get their
    // own pass in BuildPage.
    HardenTextControls(this);

    // What one unit learns that another needs, each by one connection.
    connect(systemPage_, &iis::SystemPage::statusShown, monitor_, &monitor::MonitorPanel::StartMonitoring);
    connect(systemPage_, &iis::SystemPage::systemVersionKnown, monitor_,
            &monitor::MonitorPanel::SetServer2003);
    // A filter installed from the system page sends the same install report as install mode.
    connect(systemPage_, &iis::SystemPage::filterInstalled, this, [this] {
        SendInstallReport(std::string(texts::InstallReport) + std::string(common::ProgramVersion));
    });
    connect(news_, &web::NewsPanel::chartTitleReady, monitor_, &monitor::MonitorPanel::SetChartTitle);
}

FormMain::~FormMain() = default;

// ---- The chrome: banner, links, menu and the seven page areas ----

void FormMain::BuildChrome() {
    // Controls without a font of their own use the window's: "宋体" 9 pt.
    setFont(ui::SongFont(9));

    // Geometry is given in twips: the banner spans 10095 by 900 twips from the top-left corner.
    auto* banner = new ui::QtPictureBox(this);
    banner->setObjectName(QStringLiteral("Image_Top"));
    banner->setGeometry(TwipsRect(0, 0, 10095, 900));
    banner->SetPicture([drawn = banner_] { return QPixmap::fromImage(drawn.Get()); });
    // Pressing the banner's background drags the frameless window.
    connect(banner, &ui::QtPictureBox::backgroundPressed, this, &FormMain::DragWindow);

    auto* logo = new ui::QtActiveLabel(QString(), this);
    logo->setObjectName(QStringLiteral("Label_Logo"));
    logo->setGeometry(TwipsRect(120, 120, 3015, 735));
    logo->setToolTip(Q(texts::LogoTip));
    logo->setCursor(Qt::PointingHandCursor);
    // The logo, the host link below and the introduction page's link all open the same vendor
    // address.
    connect(logo, &ui::QtActiveLabel::clicked, this, [this] { OpenVendorSite(); });

    labelVersion_ = new QLabel(Q(texts::VersionDesign), this);
    labelVersion_->setObjectName(QStringLiteral("Label_Version"));
    labelVersion_->setGeometry(TwipsRect(7680, 600, 1095, 255));
    labelVersion_->setFont(ui::SongFont(9, true));
    // Mouse events pass through to the banner beneath, so pressing the version text drags the
    // window too.
    labelVersion_->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* link = new ui::QtActiveLabel(QString::fromStdString(common::VendorHost()), this);
    link->setObjectName(QStringLiteral("Label_Link"));
    link->setGeometry(TwipsRect(120, 6000, 1575, 255));
    link->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    link->setFont(ui::SongFont(9, false, true));
    ui::SetTextColor(link, QColor(0, 0, 255));
    link->setCursor(Qt::PointingHandCursor);
    connect(link, &ui::QtActiveLabel::clicked, this, [this] { OpenVendorSite(); });

    // The monitor writes the web server's share of the processor here.
    labelLeftBottom_ = new QLabel(Q(texts::LeftBottomDesign), this);
    labelLeftBottom_->setObjectName(QStringLiteral("Label_LeftBottom"));
    labelLeftBottom_->setGeometry(TwipsRect(120, 6360, 1575, 255));
    labelLeftBottom_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    labelLeftBottom_->setToolTip(Q(texts::LeftBottomTip));
    ui::SetTextColor(labelLeftBottom_, QColor(255, 0, 0));

    // The menu: each entry a label over its highlight shape, the shape 120 twips above the label.
    for (int i = 0; i < kPageCount; ++i) {
        const auto& entry = texts::Menu[i];
        auto* shape = new ui::QtShape(this);
        shape->setObjectName(QStringLiteral("Shape_MenuLeft%1").arg(i));
        shape->setGeometry(TwipsRect(120, 1080 + 720 * i, 1575, 495));
        shapeMenuLeft_[static_cast<std::size_t>(i)] = shape;

        auto* label = new ui::QtActiveLabel(Q(entry.caption), this);
        label->setObjectName(Q(entry.objectName));
        label->setGeometry(TwipsRect(120, 1200 + 720 * i, 1575, 375));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setFont(ui::SongFont(10.5));
        label->setToolTip(Q(entry.tooltip));
        label->setCursor(Qt::PointingHandCursor);
        // Selection follows the press, not the click.
        connect(label, &ui::QtActiveLabel::pressed, this, [this, i] { SelectPage(i); });
        menuLabels_[static_cast<std::size_t>(i)] = label;
    }

    // All seven page boxes are made here; their geometry is set later by LayoutPages.
    for (int i = 0; i < kPageCount; ++i) {
        auto* page = new ui::QtPictureBox(this);
        page->setObjectName(QStringLiteral("PictureSet%1").arg(i));
        if (i == kIntroPage) {
            // Only the first page's title is drawn on the second thread; the others are drawn when
            // their box asks for them.
            page->SetPicture([drawn = firstTitle_] { return QPixmap::fromImage(drawn.Get()); });
        } else {
            page->SetPicture([i] { return QPixmap::fromImage(predrawn::PageTitle(i)); });
        }
        connect(page, &ui::QtPictureBox::backgroundPressed, this, &FormMain::DragWindow);
        pictureSet_[static_cast<std::size_t>(i)] = page;
    }

    // The version label lies on the banner.
    labelVersion_->raise();
    // raise puts both above the siblings created after them, the page boxes included.
    logo->raise();
}

QWidget* FormMain::PictureSet(int index) const {
    // at() throws std::out_of_range for an index outside 0 to 6.
    return pictureSet_.at(static_cast<std::size_t>(index));
}

void FormMain::BuildPage(int index) {
    // A page's controls are made when it is first chosen: nobody sees them before, and the window
    // comes up sooner without them.
    PageSlot& slot = pages_.at(static_cast<std::size_t>(index));
    // The built flag makes a second call do nothing, so the constructor and SelectPage may both
    // ask for the same page.
    if (slot.built) {
        return;
    }
    slot.built = true;
    // The page's controls are parented to its picture box, so showing or hiding the box shows or
    // hides them.
    slot.page->Build(PictureSet(index));
    HardenTextControls(PictureSet(index));
}

void FormMain::HardenTextControls(QWidget* root) {
    // Labels show texts from files, settings and the network; none of them is ever markup.
    for (QLabel* label : root->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
    // A one-line box holds whatever is typed or read into it; Qt would stop at 32,767 characters.
    for (QLineEdit* box : root->findChildren<QLineEdit*>()) {
        // Every box gets the largest length int can hold.
        box->setMaxLength(std::numeric_limits<int>::max());
    }
}

// Returns every menu entry to its normal look: normal border and fill on each shape, no background
// fill and no bold on each label.
void FormMain::ResetMenuStyles() {
    for (ui::QtShape* shape : shapeMenuLeft_) {
        shape->SetBorderColor(ui::MenuNormalBorder());
        shape->SetFillColor(ui::MenuNormalBack());
    }
    for (ui::QtActiveLabel* label : menuLabels_) {
        label->setAutoFillBackground(false);
        QFont font = label->font();
        font.setBold(false);
        label->setFont(font);
    }
}

void FormMain::LayoutPages() {
    for (ui::QtPictureBox* page : pictureSet_) {
        // All pages share the one rectangle, 1800,960 sized 8295 by 5655 twips, and overlap;
        // ShowCurrentPage leaves only one visible.
        page->setGeometry(TwipsRect(1800, 960, 8295, 5655));
    }
}

void FormMain::ShowCurrentPage() {
    for (ui::QtPictureBox* page : pictureSet_) {
        page->hide();
    }
    PictureSet(currentPage_)->show();
}

void FormMain::FixWindowSize() {
    setFixedSize(kClientWidth, kClientHeight);
}

// An index outside 0 to 6 is ignored and the current page stays.
void FormMain::SelectPage(int index) {
    if (index < 0 || index >= kPageCount) {
        return;
    }
    // The old entry gets back its normal border and fill; on the new entry only the fill changes.
    Shape_MenuLeft(currentPage_)->SetBorderColor(ui::MenuNormalBorder());
    Shape_MenuLeft(currentPage_)->SetFillColor(ui::MenuNormalBack());
    Shape_MenuLeft(index)->SetFillColor(ui::MenuSelectedBack());
    currentPage_ = index;
    // Built before it is shown, and Load runs on every selection, not only the first, so the page
    // reads its settings again each time it is chosen.
    BuildPage(index);
    ShowCurrentPage();
    pages_.at(static_cast<std::size_t>(index)).page->Load();
    if (index == kLogPage) {
        // Reading the log is work enough: the monitor goes on with the census alone.
        monitor_->DropDetail();
    }
}

void FormMain::OpenVendorSite() {
    services_.shell.OpenAddress(common::VendorSiteAddress());
}

void FormMain::DragWindow(Qt::MouseButton button) {
    ui::DragWindow(this, button);
}

// ---- Start-up ----

FormMain::LoadOutcome FormMain::Form_Load() {
    // Collects a failure that no step has shown yet; it is passed by reference to install and
    // window mode.
    Pending pending;
    // Timers stop first, so nothing polls while a mode runs.
    systemPage_->Timer_Filter.stop();
    monitor_->Stop();

    const std::string arguments = services_.shell.ArgumentText();
    // Arguments are compared whole: "/d" matches, "/d " with a trailing blank does not and falls
    // through to window mode.
    if (arguments == "/d") {
        return RunUninstallMode() ? LoadOutcome::EndProgram : LoadOutcome::ModeFailed;
    }
    // Read-only or applied by the component itself: they run beside an open console, and over ssh.
    if (arguments == "/locked") {
        return RunLockedMode() ? LoadOutcome::EndProgram : LoadOutcome::ModeFailed;
    }
    if (arguments.starts_with("/unban ")) {
        return RunUnbanMode(arguments.substr(7)) ? LoadOutcome::EndProgram : LoadOutcome::ModeFailed;
    }
    const bool install = arguments == "/s";
    // The modes above return before this test, so they run without a display; install mode passes
    // it too, since it needs no window.
    if (!install && !services_.displayAvailable) {
        // A window nobody can see would hold the instance lock against the administrator's own
        // start, and its questions would go unanswered or be answered for them.
        return LoadOutcome::NoDisplay;
    }
    // The lock comes before anything runs: the install's permission pass then finds the lock file
    // private already, and no install runs under a console that is open.
    if (services_.shell.AnotherInstanceRunning()) {
        services_.dialogs.Show(std::string(common::ProgramTitle) + std::string(texts::AlreadyRunningSuffix),
                               platform::MessageIcon::Warning, platform::MessageButtons::Ok,
                               std::string(common::ProgramTitle));
        return LoadOutcome::EndProgram;
    }
    // Plain window mode counts as registered, so only a failed install can make the outcome
    // ModeFailed.
    bool registered = true;
    if (install) {
        registered = RunInstallMode(pending);
    }
    if (!services_.displayAvailable) {
        // Only "/s" gets here: its work is done, and no window was asked for over ssh.
        return registered ? LoadOutcome::EndProgram : LoadOutcome::ModeFailed;
    }
    RunWindowMode(pending);
    return LoadOutcome::ShowWindow;
}

bool FormMain::RunLockedMode() {
    // The list is read against the current time.
    const auto list =
        platform::posix::ReadFreshLockedList(paths_.Join(common::LockedListFileName), std::time(nullptr));
    if (!list.ok()) {
        std::cerr << list.failure().description << '\n';
        return false;
    }
    for (const formats::LockedEntry& entry : list->entries) {
        // One line per entry, tab-separated: address, rule, page, seconds left.
        modeReport_ += entry.address + '\t' + entry.rule + '\t' + entry.page + '\t' +
                       std::to_string(entry.secondsLeft) + '\n';
    }
    // Entries left off a full list are only counted on the standard error stream; the mode still
    // succeeds.
    if (list->unlisted > 0) {
        std::cerr << texts::LockedUnlistedPrefix << list->unlisted << texts::LockedUnlistedSuffix << '\n';
    }
    return true;
}

bool FormMain::RunUnbanMode(const std::string& address) {
    // UnbanClient calls this callback, which waits 100 ms each time it is called.
    const auto unbanned = platform::posix::UnbanClient(paths_.Folder(), common::TrimBlanks(address), [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    if (!unbanned.ok()) {
        std::cerr << unbanned.failure().description << '\n';
        return false;
    }
    modeReport_ = std::string(texts::UnbanDone) + unbanned.value() + '\n';
    return true;
}

bool FormMain::RunUninstallMode() {
    const auto removed = iis::UninstallFilter(services_.metabase, common::FilterName, paths_.ComponentPath());
    // Under ConsoleDialogs this message goes to the standard error stream; a window session shows
    // it in a dialog.
    if (removed.failure) {
        services_.dialogs.Show(std::string(iis::texts::UnloadFailurePrefix) + removed.failure->description,
                               platform::MessageIcon::None, platform::MessageButtons::Ok);
    }
    // The uninstall report is sent only when the metabase actually changed.
    if (removed.changed) {
        SendInstallReport(std::string(texts::UninstallReport) + std::string(common::ProgramVersion));
    }
    // One of three texts: failed, removed with the one step left, or nothing to do.
    if (removed.failure) {
        modeReport_ = std::string(texts::UninstallFailed) + removed.failure->description + "\n";
    } else if (removed.changed) {
        modeReport_ = std::string(texts::UninstallDone) + ApacheIncludePath() +
                      std::string(texts::UninstallIncludeEmptied) + "\n" +
                      std::string(texts::UninstallStepLeft) + "\n";
    } else {
        modeReport_ = std::string(texts::UninstallNothing) + "\n";
    }
    // Nothing to remove still counts as success.
    return !removed.failure;
}

// The store names the web server's commands (README: nginx's are "nginx -t" and "nginx -s
// reload"); a program named nginx in either makes the closing step nginx's.
bool FormMain::ServesWithNginx() {
    auto service = services_.metabase.Bind("IIS://LocalHost/W3SVC");
    // A service that cannot be bound is taken as not nginx.
    if (!service) {
        return false;
    }
    for (const std::string_view property :
         {platform::posix::kRestartCommandProperty, platform::posix::kConfigTestCommandProperty}) {
        if (auto command = service.value()->Get(property); command && !command.value().empty()) {
            // The first word's file name decides: "/usr/sbin/nginx -s reload" gives "nginx" and
            // returns true, while "apachectl graceful" does not match; empty or absent properties
            // are skipped.
            const std::vector<std::string> words = platform::SplitCommandLine(command.value());
            if (!words.empty() && std::filesystem::path(words.front()).filename() == "nginx") {
                return true;
            }
        }
    }
    return false;
}

std::string FormMain::ApacheIncludePath() {
    std::string include(platform::posix::kDefaultApacheInclude);
    // A non-empty include property under the filters path replaces the default.
    if (auto filters = services_.metabase.Bind(iis::texts::FiltersPath)) {
        if (auto named = filters.value()->Get(platform::posix::kApacheIncludeProperty);
            named && !named.value().empty()) {
            include = named.value();
        }
    }
    // An absolute path is kept; any other path is taken relative to the program folder.
    return include.front() == '/' ? include : paths_.Join(include);
}

bool FormMain::RunInstallMode(Pending& pending) {
    platform::Shell& shell = services_.shell;
    std::string report = std::string(texts::InstallDone) + "\n";
    // The ACL tool is looked for in the program folder under the platform's name for it.
    const std::string aclTool = paths_.Join(platform::ToolFileName(texts::AclToolName));
    if (!common::FileExists(aclTool)) {
        services_.dialogs.Show(std::string(texts::PermissionsFailed), platform::MessageIcon::Warning,
                               platform::MessageButtons::Ok);
        report += std::string(texts::PermissionsNotSet) + std::string(texts::PermissionsFailed) +
                  std::string(texts::CloseParen) + "\n";
    } else {
        shell.Yield();
        // A failed start is only remembered; the later steps still run, and a later failure
        // replaces an earlier one in pending.
        if (auto started = shell.StartProcess(AclCommand(aclTool, paths_.Folder(), texts::ReadForEveryone),
                                              platform::WindowStyle::Hidden);
            !started) {
            pending = started.failure();
        }
        shell.Pause(500);
        shell.Yield();
        // The log folder has to exist before the tool changes its permissions.
        if (!common::FolderExists(paths_.LogFolder())) {
            if (auto made = shell.MakeFolder(paths_.LogFolder()); !made) {
                pending = made.failure();
            }
        }
        if (auto started =
                shell.StartProcess(AclCommand(aclTool, paths_.LogFolder(), texts::ChangeForEveryone),
                                   platform::WindowStyle::Hidden);
            !started) {
            pending = started.failure();
        }
        shell.Yield();
        shell.Pause(200);
        // The stand-in stays (Windows installs delete their copy): the next "/s" runs it again.
        report += pending ? std::string(texts::PermissionsNotSet) + pending->description +
                                std::string(texts::CloseParen)
                          : std::string(texts::PermissionsStarted);
        report += "\n";
    }
    // The registration handles its own failures, which clears any pending one; a failure it passes
    // back is cleared in turn by the switch's write below.
    pending.reset();
    const auto installed = iis::InstallFilter(services_.metabase, common::FilterName, paths_.ComponentPath());
    // The registration succeeded and reports that it changed the metabase.
    const bool justInstalled = installed.ok() && installed.value();
    bool registered = false;
    if (!installed.ok()) {
        report += std::string(texts::FilterNotRegistered) + installed.failure().description +
                  std::string(texts::CloseParen);
    } else if (justInstalled) {
        report += texts::FilterRegistered;
        registered = true;
    } else if (!common::FileExists(paths_.ComponentPath())) {
        report += std::string(texts::FilterNotRegistered) + std::string(texts::ComponentFileMissing) +
                  paths_.ComponentPath() + std::string(texts::CloseParen);
    } else {
        report += texts::FilterAlreadyRegistered;
        registered = true;
    }
    const std::string include = ApacheIncludePath();
    report += "\n" + std::string(texts::IncludeWritten) + include +
              std::string(texts::IncludeLoadsComponent) + "\n";
    // The switch line reports whether the configuration file took the value.
    report += ini_.WriteDefenseSwitch(true) ? std::string(texts::SwitchOn)
                                            : std::string(texts::SwitchNotWritten) + paths_.ConfigFile() +
                                                  std::string(texts::CloseParen);
    report += "\n";
    pending.reset();
    // Waited for, so that the report can say how it ended; the window system runs meanwhile.
    const iis::RestartOutcome restart = iis::RestartIis(services_.restarts, [&shell] { shell.Yield(); });
    if (restart.restarted) {
        report += std::string(texts::ServerRestarted) + "\n";
    } else {
        report +=
            std::string(texts::ServerNotRestarted) + restart.report + std::string(texts::CloseParen) + "\n";
        // A failed restart becomes the pending failure, shown below unless the install report
        // clears it.
        pending = common::Failure{std::string(iis::texts::IisResetFailedPrefix) + restart.report};
    }
    // Whichever server the store's commands name decides the closing instructions; everything else
    // in the report is the same for both.
    if (ServesWithNginx()) {
        report += std::string(texts::NginxStepLeft) + "\n" + std::string(texts::NginxLinkMain) +
                  paths_.Join(platform::posix::kNginxMainInclude) + std::string(texts::NginxLinkMainTarget) +
                  "\n" + std::string(texts::NginxLinkHttp) + paths_.Join(platform::posix::kNginxHttpInclude) +
                  std::string(texts::NginxLinkHttpTarget) + "\n" + std::string(texts::NginxTestAndReload) +
                  "\n" + std::string(texts::NginxStepIfIncluded) + "\n";
    } else {
        report += std::string(texts::InstallStepLeft) + "\n" + std::string(texts::IncludeLinePrefix) +
                  include + std::string(texts::IncludeLineSuffix) + "\n" +
                  std::string(texts::InstallStepIfIncluded) + "\n";
    }
    modeReport_ = std::move(report);
    // Only a fresh registration sends the install report; one that was already registered sends
    // nothing.
    if (justInstalled) {
        // The installation report handles its own failures, so a failed restart is no longer
        // pending after it.
        SendInstallReport(std::string(texts::InstallReport) + std::string(common::ProgramVersion));
        pending.reset();
    }
    if (pending) {
        services_.dialogs.Show(pending->description, platform::MessageIcon::None,
                               platform::MessageButtons::Ok);
        pending.reset();
    }
    // The result depends only on the registration, not on permissions, the switch or the restart.
    return registered;
}

void FormMain::RunWindowMode(Pending& pending) {
    news_->HideNewsLabels(true);
    monitor_->HideSetWmi();
    // Window mode always opens on the introduction page, whatever was current before.
    currentPage_ = kIntroPage;
    // Stopped again so that the monitor and the filter timer are started fresh at the end of this
    // method.
    monitor_->Stop();
    systemPage_->Timer_Filter.stop();
    ResetMenuStyles();
    LayoutPages();
    ShowCurrentPage();
    monitor_->Cycle().InitCpuSampling();
    // Matches the introduction page being current: its menu entry gets the selected fill.
    Shape_MenuLeft(kIntroPage)->SetFillColor(ui::MenuSelectedBack());
    monitor_->Cycle().CreateCpuSampler();
    monitor_->Cycle().ResetIisCounters();
    introPage_->LoadIntroduction();
    // Shows its own messages for missing files and a bad configuration.
    CheckInstallation(pending);
    if (pending) {
        services_.dialogs.Show(std::string(texts::LoadErrorPrefix) + pending->description,
                               platform::MessageIcon::None, platform::MessageButtons::Ok);
        pending.reset();
    }
    // Polling and the filter timer start last, after every start-up message has been answered.
    news_->StartPolling();
    systemPage_->Timer_Filter.start();
}

void FormMain::CheckInstallation(Pending& pending) {
    // A missing component and a missing configuration file each get their own message; start-up
    // continues after both.
    if (!common::FileExists(paths_.ComponentPath())) {
        services_.dialogs.Show(std::string(texts::ComponentMissing), platform::MessageIcon::Information,
                               platform::MessageButtons::Ok);
    }
    if (!common::FileExists(paths_.ConfigFile())) {
        services_.dialogs.Show(std::string(texts::ConfigMissing), platform::MessageIcon::Information,
                               platform::MessageButtons::Ok);
    }
    if (const common::Status config = ini_.CheckFile(); !config) {
        services_.dialogs.Show(config.failure().description, platform::MessageIcon::Warning,
                               platform::MessageButtons::Ok);
    }
    // The configuration read handles its own failures, which clears whatever was pending.
    pending.reset();
    // The version is written only when the file holds a different one, so an up-to-date file is
    // left untouched.
    if (ini_.ReadVersion() != common::ProgramVersion) {
        ini_.WriteVersion(common::ProgramVersion);
    }
    // Replaces the design-time version caption with "Ver" followed by the program's version.
    labelVersion_->setText(Q(texts::VersionPrefix) + Q(common::ProgramVersion));
}

void FormMain::SendInstallReport(const std::string& text) {
    web::SendInstallReport(services_.http, text);
}

// ---- Window events ----

void FormMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Any size other than the client size is set back at once.
    if (event->size() != QSize(kClientWidth, kClientHeight)) {
        FixWindowSize();
    }
}

void FormMain::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The icon is drawn once the first frame is on screen; nothing of it shows before then.
    if (!iconDrawn_) {
        iconDrawn_ = true;
        // A zero-delay single shot runs after this paint returns, so the icon and the news panel's
        // first-frame notice come after the first frame is on screen.
        QTimer::singleShot(0, this, [this] {
            setWindowIcon(artwork::DrawProgramIcon());
            news_->FirstFrameShown();
        });
    }
}

void FormMain::closeEvent(QCloseEvent* event) {
    // Stops the filter timer, the monitor and news polling before accepting, so no timer fires
    // into a closing window.
    systemPage_->Timer_Filter.stop();
    monitor_->Stop();
    news_->StopPolling();
    event->accept();
}

}  // namespace app
