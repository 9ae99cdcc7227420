#pragma once

#include <QObject>

#include "common/Failure.h"
#include "common/ProgramPaths.h"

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
class LogPage : public QObject {
    Q_OBJECT

public:
    LogPage(QWidget* page, const common::ProgramPaths& paths, platform::Shell& shell,
            platform::Dialogs& dialogs);

    /// Shows the log file without its blank lines (an empty box when there is none). Reads in
    /// steps and lets the window run between them; a newer load or a clear supersedes it.
    void LoadDefenseLog();
    /// Cmd_SaveLog: the box's text, trimmed, replaces the file.
    void SaveLog();
    /// Cmd_EmptyLog: after a Yes, empties the box and the file.
    void EmptyLog();

    QtLogView* View() const { return view_; }

private:
    void Recount();
    common::Status MakeLogFolder();

    const common::ProgramPaths& paths_;
    platform::Shell& shell_;
    platform::Dialogs& dialogs_;
    QtLogView* view_;
    QLabel* count_;
    QPushButton* save_;
    unsigned loads_ = 0;  // every load and clear counts; a running load stops when it is not the last
};

}  // namespace config
