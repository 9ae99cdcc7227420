#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "common/Failure.h"
#include "platform/FileWrite.h"
#include "platform/ProgramPaths.h"
#include "ui/Page.h"

class QLabel;
class QPushButton;
class QWidget;

namespace platform {
class Dialogs;
class Shell;
}  // namespace platform

namespace config {

class QtLogView;

/// The log page: the filter's log with its record count, saved over the file or emptied.
class LogPage : public QObject, public ui::Page {
    Q_OBJECT

public:
    LogPage(const platform::ProgramPaths& paths, platform::Shell& shell, platform::Dialogs& dialogs);

    void Build(QWidget* area) override;
    void Load() override { LoadDefenseLog(); }

    /// Shows the log file without its blank lines (an empty box when there is none). Reads in
    /// steps and lets the window run between them; a newer load or a clear supersedes it. A log
    /// that exists but cannot be read is reported, and the box cannot be saved over it; nor can a
    /// log larger than kLogReadLimit, of which only the start is shown, with a word why.
    void LoadDefenseLog();
    /// Cmd_SaveLog: the box's text, trimmed, replaces the file; when the file changed since it was
    /// loaded (the filter wrote on), the user is asked first.
    void SaveLog();
    /// Cmd_EmptyLog: after a Yes, empties the box and the file.
    void EmptyLog();

    QtLogView* View() const { return view_; }

private:
    void Recount();
    common::Status MakeLogFolder();
    void ShowUnreadable(const std::string& path, const common::Failure& failure);
    /// The box editable and its save button enabled, or neither.
    void SetEditable(bool editable);
    /// Remembers the file as it is now, after a save or a clear.
    void RememberFile();

    const platform::ProgramPaths& paths_;
    platform::Shell& shell_;
    platform::Dialogs& dialogs_;
    QtLogView* view_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* save_ = nullptr;
    unsigned loads_ = 0;  // every load and clear counts; a running load stops when it is not the last
    std::optional<platform::FileStamp> loaded_;  // the file the box shows (none: there was none)
};

}  // namespace config
