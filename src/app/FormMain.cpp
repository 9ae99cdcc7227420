#include "app/FormMain.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QResizeEvent>

#include "app/AppTexts.h"
#include "common/Constants.h"
#include "common/Files.h"
#include "common/VendorSite.h"
#include "monitor/MonitorPanel.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"

namespace app {
namespace {

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Page rectangle in pixels: left 1800, top 960, width 8295, height 5655 twips.
constexpr QRect kPageRect{120, 64, 553, 377};

}  // namespace

FormMain::FormMain(AppServices services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      paths_(services.shell.ProgramFolder()),
      ini_(paths_.ConfigFile()) {
    setObjectName(QStringLiteral("FormMain"));
    Timer_Filter.setInterval(2000);
    Timer_GetSystem.setInterval(1000);
    Timer_Once.setInterval(200);
    BuildWindow();
    BuildMonitor();
}

FormMain::~FormMain() = default;

void FormMain::BuildWindow() {
    setWindowTitle(Q(common::ProgramTitle) + Q(texts::CaptionSeparator) +
                   QString::fromStdString(common::VendorHost()));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(218, 225, 235));
    setPalette(pal);
    setAutoFillBackground(true);
    FixWindowSize();

    for (int i = 0; i < kPageCount; ++i) {
        auto* page = new QWidget(this);
        page->setObjectName(QStringLiteral("PictureSet%1").arg(i));
        QPalette white = page->palette();
        white.setColor(QPalette::Window, Qt::white);
        page->setPalette(white);
        page->setAutoFillBackground(true);
        page->setGeometry(kPageRect);
        pictureSet_[static_cast<std::size_t>(i)] = page;
    }

    // Frame_System: 0, 720, 6255, 4935 twips on the system page.
    frameSystem_ = new QGroupBox(QStringLiteral("系统设置"), PictureSet(1));
    frameSystem_->setObjectName(QStringLiteral("Frame_System"));
    frameSystem_->setGeometry(0, 48, 417, 329);

    labelVersion_ = new QLabel(QStringLiteral("Ver0.9.9"), this);
    labelVersion_->setObjectName(QStringLiteral("Label_Version"));
    labelVersion_->setGeometry(512, 40, 73, 17);
}

FormMain::LoadOutcome FormMain::Form_Load() {
    Pending pending;
    Timer_Filter.stop();
    Timer_GetSystem.stop();

    const std::string arguments = services_.shell.ArgumentText();
    if (arguments == "/d") {
        RunUninstallMode();
        return LoadOutcome::EndProgram;
    }
    if (arguments == "/s") {
        RunInstallMode(pending);
    }

    if (services_.shell.AnotherInstanceRunning()) {
        services_.dialogs.Show(std::string(common::ProgramTitle) + std::string(texts::AlreadyRunningSuffix),
                               platform::MessageIcon::Warning, platform::MessageButtons::Ok,
                               std::string(common::ProgramTitle));
        return LoadOutcome::EndProgram;
    }
    RunWindowMode(pending);
    return LoadOutcome::ShowWindow;
}

void FormMain::RunWindowMode(Pending& pending) {
    monitorPanel_->HideSetWmi();
    currentPage_ = 0;
    Timer_GetSystem.stop();
    Timer_Filter.stop();
    ShowCurrentPage();
    monitorPanel_->Cycle().InitCpuSampling();
    monitorPanel_->Cycle().CreateCpuSampler();
    monitorPanel_->Cycle().ResetIisCounters();
    CheckInstallation(pending);
    if (pending) {
        services_.dialogs.Show(std::string(texts::LoadErrorPrefix) + pending->description,
                               platform::MessageIcon::None, platform::MessageButtons::Ok);
        pending.reset();
    }
    Timer_Once.start();
    Timer_Filter.start();
}

void FormMain::CheckInstallation(Pending& pending) {
    if (!common::FileExists(paths_.ComponentPath())) {
        services_.dialogs.Show(std::string(texts::ComponentMissing), platform::MessageIcon::Information,
                               platform::MessageButtons::Ok);
    }
    if (!common::FileExists(paths_.ConfigFile())) {
        services_.dialogs.Show(std::string(texts::ConfigMissing), platform::MessageIcon::Information,
                               platform::MessageButtons::Ok);
    }
    // The configuration read handles its own failures, which clears whatever was pending.
    pending.reset();
    if (ini_.ReadVersion() != common::ProgramVersion) {
        ini_.WriteVersion(common::ProgramVersion);
    }
    labelVersion_->setText(Q(texts::VersionPrefix) + Q(common::ProgramVersion));
}

void FormMain::ShowCurrentPage() {
    for (QWidget* page : pictureSet_) {
        page->hide();
    }
    PictureSet(currentPage_)->show();
}

void FormMain::FixWindowSize() {
    setFixedSize(kClientWidth, kClientHeight);
}

void FormMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size() != QSize(kClientWidth, kClientHeight)) {
        FixWindowSize();
    }
}

void FormMain::closeEvent(QCloseEvent* event) {
    Timer_Filter.stop();
    Timer_GetSystem.stop();
    Timer_Once.stop();
    event->accept();
}

}  // namespace app
