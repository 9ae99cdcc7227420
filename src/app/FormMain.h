#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>
#include <string>

#include "app/AppServices.h"
#include "common/Failure.h"
#include "common/ProgramPaths.h"
#include "config/IniReader.h"

class QGroupBox;
class QLabel;

namespace monitor {
class MonitorPanel;
}

namespace app {

/// The console's one window: start-up, the chrome, the menu and the seven pages.
class FormMain : public QWidget {
    Q_OBJECT

public:
    /// What start-up decided: open the window, or end the program without one.
    enum class LoadOutcome { ShowWindow, EndProgram };

    static constexpr int kPageCount = 7;
    // The client area: 10095 x 6615 twips at 15 twips a pixel.
    static constexpr int kClientWidth = 673;
    static constexpr int kClientHeight = 441;

    explicit FormMain(AppServices services, QWidget* parent = nullptr);
    ~FormMain() override;

    /// The whole start-up of the program, in window, install ("/s") or uninstall ("/d") mode.
    LoadOutcome Form_Load();

    int CurrentPage() const { return currentPage_; }
    QWidget* PictureSet(int index) const { return pictureSet_.at(static_cast<std::size_t>(index)); }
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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    using Pending = std::optional<common::Failure>;

    void BuildWindow();
    void RunUninstallMode();
    void RunInstallMode(Pending& pending);
    void RunWindowMode(Pending& pending);
    void CheckInstallation(Pending& pending);
    void ShowCurrentPage();
    void FixWindowSize();
    void BuildMonitor();
    void Timer_GetSystem_Timer();
    void Cmd_CtrlTimer_Click();

    AppServices services_;
    common::ProgramPaths paths_;
    config::IniReader ini_;
    int currentPage_ = 0;
    std::array<QWidget*, kPageCount> pictureSet_{};
    QLabel* labelVersion_ = nullptr;
    QGroupBox* frameSystem_ = nullptr;
    monitor::MonitorPanel* monitorPanel_ = nullptr;
};

}  // namespace app
