#include "config/LogPage.h"

#include <QLabel>
#include <QPushButton>

#include "common/Files.h"
#include "config/ConfigTexts.h"
#include "config/ListText.h"
#include "config/LogFile.h"
#include "config/QtLogView.h"
#include "config/SaveReport.h"
#include "config/StorableText.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "ui/QtText.h"

namespace config {
namespace {
// Bytes read between two yields: a few milliseconds of work, so the window answers at once.
constexpr std::size_t kStepBytes = 1 << 20;
}  // namespace

LogPage::LogPage(const platform::ProgramPaths& paths, platform::Shell& shell, platform::Dialogs& dialogs)
    : paths_(paths), shell_(shell), dialogs_(dialogs) {}

void LogPage::Build(QWidget* page) {
    auto* heading = new QLabel(ui::Q(texts::LogHeading), page);
    heading->setObjectName(QStringLiteral("Label18"));
    heading->setGeometry(16, 54, 300, 18);
    count_ = new QLabel(page);
    count_->setObjectName(QStringLiteral("Label_LogCount"));
    count_->setGeometry(337, 54, 200, 18);
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    view_ = new QtLogView(page);
    view_->setObjectName(QStringLiteral("Text_Log"));
    view_->setGeometry(16, 74, 521, 258);
    connect(view_, &QtLogView::textChanged, this, [this] { Recount(); });
    auto* empty = new QPushButton(ui::Q(texts::ClearLog), page);
    empty->setObjectName(QStringLiteral("Cmd_EmptyLog"));
    empty->setGeometry(353, 340, 88, 26);
    connect(empty, &QPushButton::clicked, this, [this] { EmptyLog(); });
    save_ = new QPushButton(ui::Q(texts::Save), page);
    save_->setObjectName(QStringLiteral("Cmd_SaveLog"));
    save_->setGeometry(449, 340, 88, 26);
    connect(save_, &QPushButton::clicked, this, [this] { SaveLog(); });
    Recount();
}

void LogPage::Recount() {
    count_->setText(QString::number(view_->Document().EntryCount()) + ui::Q(texts::RecordCountSuffix));
}

void LogPage::ShowUnreadable(const std::string& path, const common::Failure& failure) {
    dialogs_.Show(std::string(texts::LogUnreadable) + "\r\n" + path + "\r\n" +
                      std::string(texts::SaveFailedReason) + failure.description,
                  platform::MessageIcon::Warning, platform::MessageButtons::Ok);
}

void LogPage::RememberFile() {
    auto now = platform::StampOf(paths_.LogFile());
    loaded_ = now ? now.value() : std::nullopt;
}

void LogPage::SetEditable(bool editable) {
    view_->SetReadOnly(!editable);
    save_->setEnabled(editable);
}

void LogPage::LoadDefenseLog() {
    const unsigned load = ++loads_;
    view_->Clear();
    loaded_.reset();
    const std::string path = paths_.LogFile();
    if (!common::FileExists(path)) {
        SetEditable(true);
        return;
    }
    // Until the whole file is in, the box only shows it: a save now would cut the log short.
    SetEditable(false);
    // The file is read once, into the box's own storage, and its lines are indexed where they lie.
    LogFileReader reader(path);
    view_->BeginLoad(reader.ReadSize());
    bool more = !reader.Failure();
    while (more) {
        more = reader.ReadSome(view_->LoadBuffer(), kStepBytes);
        view_->IndexLoaded(!more);
        shell_.Yield();
        if (load != loads_) {
            return;  // a newer load or a clear owns the box now
        }
    }
    if (reader.Failure()) {
        // Saving what could be read would replace the log with a part of it, or with nothing.
        ShowUnreadable(path, *reader.Failure());
        return;
    }
    loaded_ = reader.Stamp();
    if (reader.Cut()) {
        // Saving the part that was read would replace the whole log with its start.
        dialogs_.Show(std::string(texts::LogCutHead) + std::to_string(reader.ReadSize() >> 20) +
                          std::string(texts::LogCutTail),
                      platform::MessageIcon::Warning, platform::MessageButtons::Ok);
        return;
    }
    SetEditable(true);
}

common::Status LogPage::MakeLogFolder() {
    if (common::FolderExists(paths_.LogFolder())) {
        return {};
    }
    return shell_.MakeFolder(paths_.LogFolder());
}

void LogPage::SaveLog() {
    if (view_->IsReadOnly()) {
        return;
    }
    if (!ConfirmUnstorable(dialogs_, view_->Unstorable())) {
        return;
    }
    const std::string text = view_->Text();
    // Records the filter wrote after the load are not in the box; replacing the file drops them.
    if (auto now = platform::StampOf(paths_.LogFile()); now && now.value() != loaded_) {
        if (dialogs_.Show(std::string(texts::LogChangedQuestion), platform::MessageIcon::Question,
                          platform::MessageButtons::YesNo) != platform::MessageAnswer::Yes) {
            return;
        }
    }
    SaveReport report(paths_.LogFile());
    report.Note(MakeLogFolder());
    if (report.ok()) {
        report.Note(WriteTextFile(paths_.LogFile(), TrimListText(text), false));
    }
    if (report.ok()) {
        // Stored as "?" now; until a save has happened, the next one asks again.
        view_->ForgetUnstorable();
        RememberFile();
    }
    report.Show(dialogs_);
}

void LogPage::EmptyLog() {
    if (dialogs_.Show(std::string(texts::ClearLogQuestion), platform::MessageIcon::Question,
                      platform::MessageButtons::YesNo) != platform::MessageAnswer::Yes) {
        return;
    }
    ++loads_;  // a load still running must not refill the box
    view_->Clear();
    SaveReport report(paths_.LogFile());
    report.Note(MakeLogFolder());
    if (report.ok()) {
        // In place: the filter keeps writing into the same file after the clear.
        report.Note(EmptyTextFile(paths_.LogFile()));
    }
    // A clear says nothing when it worked, but a log that could not be emptied must not look empty,
    // nor may its empty box be saved over it: the page is shown again to see the log as it is.
    SetEditable(report.ok());
    if (!report.ok()) {
        report.Show(dialogs_);
        return;
    }
    RememberFile();
}

}  // namespace config
