#pragma once

#include <QCursor>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/AppServices.h"
#include "common/Failure.h"
#include "common/ProgramPaths.h"
#include "config/IniReader.h"
#include "web/Net.h"

class QGroupBox;
class QLabel;

namespace config {
class ListPage;
class LogPage;
class RulePage;
}  // namespace config

namespace iis {
class SystemPanel;
}
namespace monitor {
class MonitorPanel;
}
namespace web {
class NewsPanel;
}  // namespace web

namespace app {

class IntroPage;
class QtActiveLabel;
class QtPictureBox;
class QtShape;

/// The console's one window: start-up, the chrome, the menu and the seven pages.
class FormMain : public QWidget {
    Q_OBJECT

public:
    /// What start-up decided: open the window, end the program without one, or end it because
    /// window mode was asked for where no display can show the window.
    enum class LoadOutcome { ShowWindow, EndProgram, NoDisplay };

    static constexpr int kPageCount = 7;
    // The client area: 10095 x 6615 twips at 15 twips a pixel.
    static constexpr int kClientWidth = 673;
    static constexpr int kClientHeight = 441;

    explicit FormMain(AppServices services, QWidget* parent = nullptr);
    ~FormMain() override;

    /// The whole start-up of the program, in window, install ("/s") or uninstall ("/d") mode.
    LoadOutcome Form_Load();

    int CurrentPage() const { return currentPage_; }
    QWidget* PictureSet(int index) const;
    QtShape* Shape_MenuLeft(int index) const { return shapeMenuLeft_.at(static_cast<std::size_t>(index)); }
    const common::ProgramPaths& Paths() const { return paths_; }
    const config::IniReader& Ini() const { return ini_; }

    QTimer Timer_Filter;
    QTimer Timer_GetSystem;
    QTimer Timer_Once;

    // Monitor state owned by the window (the monitor cycle reads it, the system page sets it).
    bool DetailedMonitoring = false;
    bool MonitorRunning = false;
    bool IsServer2003 = false;

    /// The system page's frame that holds the defense switch, its buttons and the monitor.
    QGroupBox* Frame_System() const { return frameSystem_; }

    /// Shows the defense switch's state and (re)starts the monitor with full detail.
    void RefreshSystemStatus();
    /// Starts the monitor cycle with full detail, also after the user paused it.
    void StartMonitoring();
    /// The monitor's controls and data sources on the system page.
    monitor::MonitorPanel* Monitor() const { return monitorPanel_; }

    // The filter lifecycle on the system page (FormMainSystem.cpp).
    void Check_SysStatus_Click();
    void Cmd_Apply_Click();
    void Cmd_Repair_Click();
    void Cmd_IISReset_Click();
    /// The registration watchdog: runs once, however often its timer fires.
    void Timer_Filter_Timer();
    /// The system's version as major x 10 + minor; replaceable so tests can play any system.
    std::function<int()> GetOsVersion;

    platform::Metabase& Metabase() { return *metabase_; }

    /// Sends an installation, removal or repair report to the maker's web service; its failures
    /// stay inside it (FormMainReports.cpp).
    void SendInstallReport(const std::string& text);

    /// Chooses a menu entry: highlights it, shows its page, then runs the page's loader (also when
    /// the entry was already chosen, so unsaved edits give way to the stored values).
    void SelectPage(int index);
    /// Shows the hand cursor over the control under the pointer (the news labels call it).
    void MoveHand();
    /// The system's hand cursor, loaded at start-up.
    QCursor HandCursor;

    /// The server's address as the maker's web service last reported it; empty until then.
    const std::string& PublicAddress() const { return publicAddress_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    using Pending = std::optional<common::Failure>;

    void BuildWindow();
    void BuildSystemPanel();
    void ShowRepairButton(bool show);
    void RunUninstallMode();
    void RunInstallMode(Pending& pending);
    void RunWindowMode(Pending& pending);
    void CheckInstallation(Pending& pending);
    void ShowCurrentPage();
    void FixWindowSize();
    void BuildMonitor();
    void Timer_GetSystem_Timer();
    void Cmd_CtrlTimer_Click();

    // The chrome and the navigation (FormMainChrome.cpp).
    void BuildChrome();
    void ResetMenuStyles();
    void SetSystemFrameBorder();
    void LayoutPages();
    void OpenVendorSite();
    void LoadIntroduction();
    void DragWindow(Qt::MouseButton button);

    // The pages' loaders, run by the navigation (FormMainPages.cpp).
    void BuildPage(int index);
    static void HardenTextControls(QWidget* root);
    void LoadRuleSettings();
    void LoadWhiteLists();
    void LoadBlackLists();
    void LoadSpiders();
    void LoadDefenseLog();

    // The news panel and the address lookup (FormMainNews.cpp).
    void BuildNewsPanel();
    void RequestNews();
    /// Sends the news request that start-up left for after the first frame, once.
    void StartNewsRequest();
    void HideNewsLabels(bool hide);
    void Timer_Once_Timer();
    void PumpWebRequests();

    AppServices services_;
    common::ProgramPaths paths_;
    config::IniReader ini_;
    int currentPage_ = 0;
    bool iconDrawn_ = false;
    std::array<QtPictureBox*, kPageCount> pictureSet_{};
    std::array<QtShape*, kPageCount> shapeMenuLeft_{};
    std::array<QtActiveLabel*, kPageCount> menuLabels_{};
    std::array<bool, kPageCount> pageBuilt_{};
    IntroPage* introPage_ = nullptr;
    config::RulePage* rulePage_ = nullptr;
    config::ListPage* whiteListPage_ = nullptr;
    config::ListPage* blackListPage_ = nullptr;
    config::ListPage* spiderPage_ = nullptr;
    config::LogPage* logPage_ = nullptr;
    QLabel* labelVersion_ = nullptr;
    QGroupBox* frameSystem_ = nullptr;
    std::unique_ptr<platform::Metabase> ownMetabase_;
    platform::Metabase* metabase_ = nullptr;
    std::unique_ptr<iis::SystemPanel> systemPanel_;
    bool repairRunning_ = false;
    monitor::MonitorPanel* monitorPanel_ = nullptr;

    std::unique_ptr<platform::HttpClient> ownHttp_;
    platform::HttpClient* http_ = nullptr;
    web::NewsPanel* newsPanel_ = nullptr;
    web::AddressLookup addressLookup_{*http_};
    std::string publicAddress_;
    QTimer webPump_;  // moves the outstanding web requests on between the news timer's ticks
    bool newsTickRunning_ = false;
    bool newsPending_ = false;  // set by start-up, cleared when the request goes out
};

}  // namespace app
