#include "app/FormMain.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QResizeEvent>
#include <limits>

#include "app/AppTexts.h"
#include "app/QtArtwork.h"
#include "app/QtMenuColors.h"
#include "app/QtPictureBox.h"
#include "app/QtShape.h"
#include "app/QtText.h"
#include "app/QtTwips.h"
#include "common/Constants.h"
#include "common/Files.h"
#include "common/VendorSite.h"
#include "iis/SystemPanel.h"
#include "monitor/MonitorPanel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/Metabase.h"
#include "platform/Shell.h"

namespace app {
namespace {}  // namespace

FormMain::FormMain(AppServices services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      paths_(services.shell.ProgramFolder()),
      ini_(paths_.ConfigFile()),
      ownMetabase_(services.metabase != nullptr ? nullptr : platform::OpenMetabase(paths_.Folder())),
      metabase_(services.metabase != nullptr ? services.metabase : ownMetabase_.get()),
      ownHttp_(services.http != nullptr ? nullptr : platform::CreateHttpClient()),
      http_(services.http != nullptr ? services.http : ownHttp_.get()) {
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

    // The banner, the menu, the seven pages and the links.
    BuildChrome();

    // Frame_System: 0, 720, 6255, 4935 twips on the system page.
    frameSystem_ = new QGroupBox(QStringLiteral("系统设置"), PictureSet(1));
    frameSystem_->setObjectName(QStringLiteral("Frame_System"));
    frameSystem_->setGeometry(TwipsRect(0, 720, 6255, 4935));
    BuildSystemPanel();

    BuildNewsPanel();
    HardenTextControls(this);
}

void FormMain::HardenTextControls(QWidget* root) {
    // Labels show texts from files, settings and the network; none of them is ever markup.
    for (QLabel* label : root->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
    // A one-line box holds whatever is typed or read into it; Qt would stop at 32,767 characters.
    for (QLineEdit* box : root->findChildren<QLineEdit*>()) {
        box->setMaxLength(std::numeric_limits<int>::max());
    }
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
    if (!services_.displayAvailable) {
        // A window nobody can see would hold the instance lock against the administrator's own
        // start, and its questions would go unanswered or be answered for them.
        return LoadOutcome::NoDisplay;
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
    HideNewsLabels(true);
    monitorPanel_->HideSetWmi();
    currentPage_ = 0;
    Timer_GetSystem.stop();
    Timer_Filter.stop();
    DetailedMonitoring = false;
    ResetMenuStyles();
    SetSystemFrameBorder();
    LayoutPages();
    ShowCurrentPage();
    monitorPanel_->Cycle().InitCpuSampling();
    Shape_MenuLeft(0)->SetFillColor(MenuSelectedBack());
    MonitorRunning = false;
    HandCursor = QCursor(Qt::PointingHandCursor);
    monitorPanel_->Cycle().CreateCpuSampler();
    monitorPanel_->Cycle().ResetIisCounters();
    LoadIntroduction();
    CheckInstallation(pending);
    if (pending) {
        services_.dialogs.Show(std::string(texts::LoadErrorPrefix) + pending->description,
                               platform::MessageIcon::None, platform::MessageButtons::Ok);
        pending.reset();
    }
    // The news request waits for the first frame: it loads the web client, which nobody sees.
    newsPending_ = true;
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
    if (const common::Status config = ini_.CheckFile(); !config) {
        services_.dialogs.Show(config.failure().description, platform::MessageIcon::Warning,
                               platform::MessageButtons::Ok);
    }
    // The configuration read handles its own failures, which clears whatever was pending.
    pending.reset();
    if (ini_.ReadVersion() != common::ProgramVersion) {
        ini_.WriteVersion(common::ProgramVersion);
    }
    labelVersion_->setText(Q(texts::VersionPrefix) + Q(common::ProgramVersion));
}

void FormMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size() != QSize(kClientWidth, kClientHeight)) {
        FixWindowSize();
    }
}

void FormMain::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The icon is drawn once the first frame is on screen; nothing of it shows before then.
    if (!iconDrawn_) {
        iconDrawn_ = true;
        QTimer::singleShot(0, this, [this] {
            setWindowIcon(artwork::DrawProgramIcon());
            StartNewsRequest();
        });
    }
}

void FormMain::closeEvent(QCloseEvent* event) {
    Timer_Filter.stop();
    Timer_GetSystem.stop();
    Timer_Once.stop();
    event->accept();
}

}  // namespace app
