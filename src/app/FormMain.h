#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/AppServices.h"
#include "common/Failure.h"
#include "config/IniReader.h"
#include "platform/ProgramPaths.h"
#include "ui/DrawnAside.h"

class QLabel;

namespace iis {
class SystemPage;
}
namespace monitor {
class MonitorPanel;
}
namespace ui {
class Page;
class QtActiveLabel;
class QtPictureBox;
class QtShape;
}  // namespace ui
namespace web {
class NewsPanel;
}

namespace app {

class IntroPage;

/// The console's one window: start-up in its three modes, the chrome, the menu, and the table of
/// the seven pages it selects between.
class FormMain : public QWidget {
    Q_OBJECT

public:
    /// What start-up decided: open the window, end the program without one, or end it because
    /// window mode was asked for where no display can show the window.
    /// ModeFailed: an unattended mode ended without doing its work (the filter not registered by
    /// "/s" without a display, not removed by "/d"), which the exit status says.
    enum class LoadOutcome { ShowWindow, EndProgram, ModeFailed, NoDisplay };

    static constexpr int kPageCount = 7;
    // The client area: 10095 x 6615 twips at 15 twips a pixel.
    static constexpr int kClientWidth = 673;
    static constexpr int kClientHeight = 441;

    explicit FormMain(AppServices services, QWidget* parent = nullptr);
    ~FormMain() override;

    /// The whole start-up of the program, in window, install ("/s") or uninstall ("/d") mode.
    LoadOutcome Form_Load();

    /// What install or uninstall mode did and the one step left to the administrator, line by
    /// line; empty in window mode.
    const std::string& ModeReport() const { return modeReport_; }

    /// Chooses a menu entry: highlights it, shows its page, then runs the page's loader (also when
    /// the entry was already chosen, so unsaved edits give way to the stored values).
    void SelectPage(int index);

    int CurrentPage() const { return currentPage_; }
    QWidget* PictureSet(int index) const;
    ui::QtShape* Shape_MenuLeft(int index) const {
        return shapeMenuLeft_.at(static_cast<std::size_t>(index));
    }
    const config::IniReader& Ini() const { return ini_; }

    // The units that work before their page is chosen.
    iis::SystemPage& System() const { return *systemPage_; }
    monitor::MonitorPanel& Monitor() const { return *monitor_; }
    web::NewsPanel& News() const { return *news_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    using Pending = std::optional<common::Failure>;

    struct PageSlot {
        std::unique_ptr<ui::Page> page;
        bool built = false;
    };

    void BuildChrome();
    void BuildPage(int index);
    static void HardenTextControls(QWidget* root);
    void ResetMenuStyles();
    void LayoutPages();
    void ShowCurrentPage();
    void FixWindowSize();
    void OpenVendorSite();
    void DragWindow(Qt::MouseButton button);

    /// Each says whether it did its work: the filter removed, or registered.
    bool RunUninstallMode();
    /// "/locked" and "/unban ADDRESS": the clients the running defense has locked out, and
    /// letting one in again; no window, no lock, the reason on the error stream.
    bool RunLockedMode();
    bool RunUnbanMode(const std::string& address);
    bool RunInstallMode(Pending& pending);
    void RunWindowMode(Pending& pending);
    void CheckInstallation(Pending& pending);
    /// The Apache include that the registration rewrites (ApacheInclude of W3SVC/Filters).
    std::string ApacheIncludePath();
    /// Whether the store's web server commands are nginx's.
    bool ServesWithNginx();
    /// Sends an installation, removal or repair report to the maker's web service; its failures
    /// stay inside it.
    void SendInstallReport(const std::string& text);

    AppServices services_;
    // The first frame's slowest pictures (the banner, the first page's title, the long
    // introduction), drawn on a second thread while the window builds its controls and comes up.
    ui::DrawnAside drawnAside_;
    ui::DrawnAside::Picture banner_;
    ui::DrawnAside::Picture firstTitle_;
    platform::ProgramPaths paths_;
    config::IniReader ini_;
    std::string modeReport_;
    int currentPage_ = 0;
    bool iconDrawn_ = false;
    std::array<PageSlot, kPageCount> pages_;
    std::array<ui::QtPictureBox*, kPageCount> pictureSet_{};
    std::array<ui::QtShape*, kPageCount> shapeMenuLeft_{};
    std::array<ui::QtActiveLabel*, kPageCount> menuLabels_{};
    QLabel* labelVersion_ = nullptr;
    QLabel* labelLeftBottom_ = nullptr;
    IntroPage* introPage_ = nullptr;
    iis::SystemPage* systemPage_ = nullptr;
    monitor::MonitorPanel* monitor_ = nullptr;
    web::NewsPanel* news_ = nullptr;
};

}  // namespace app
