/*
 * Shows the clients locked now in a table and lets the user unban the selected ones. LockedModel
 * is a read-only, flat, four-column model over view_'s rows. RefreshList calls view_.Refresh and
 * then model_.Reset, so after each refresh the model and view_ index the same rows. While the
 * dialog is shown, a one-second timer picks up a finished unban and reloads the list. An unban
 * started from the button is also polled every 100 ms until CollectUnban returns true.
 */
#include "iis/LockedDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <chrono>
#include <ctime>
#include <set>
#include <thread>

#include "iis/IisTexts.h"
#include "ui/QtText.h"

namespace iis {

using ui::Q;

int LockedModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children, so any valid parent gets no rows.
    return parent.isValid() ? 0 : static_cast<int>(view_.Rows().size());
}

int LockedModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QVariant LockedModel::data(const QModelIndex& index, int role) const {
    // A row past the current list, for example from an index kept across a refresh, gives an empty
    // value.
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= view_.Rows().size()) {
        return {};
    }
    const auto& row = view_.Rows()[static_cast<std::size_t>(index.row())];
    // Alignment is answered before the display-role filter, so the seconds column aligns right.
    // Roles other than these three return empty.
    if (role == Qt::TextAlignmentRole && index.column() == 3) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    // A long page is cut at the column's edge; the tip shows all of it.
    if (role == Qt::ToolTipRole && index.column() == 2) {
        return QString::fromStdString(row.page);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case 0:
            return QString::fromStdString(row.address);
        case 1:
            return QString::fromStdString(row.rule);
        case 2:
            return QString::fromStdString(row.page);
        default:
            return QString::number(row.secondsLeft);
    }
}

QVariant LockedModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) {
        return {};
    }
    static constexpr std::string_view kTitles[] = {texts::LockedColumnAddress, texts::LockedColumnRule,
                                                   texts::LockedColumnPage, texts::LockedColumnSeconds};
    // A section outside 0 to 3 gets an empty header instead of reading past kTitles.
    return section >= 0 && section < 4 ? Q(kTitles[section]) : QVariant();
}

LockedDialog::LockedDialog(const std::string& programFolder, QWidget* parent)
    : QDialog(parent),
      view_(programFolder, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }),
      model_(view_) {
    setObjectName(QStringLiteral("Form_Locked"));
    setWindowTitle(Q(texts::LockedTitle));
    resize(640, 420);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("Table_Locked"));
    table_->setModel(&model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    // Fixed row heights and column widths: sizing 10,000 rows to their contents would take longer
    // than showing them.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(false);
    table_->setColumnWidth(0, 180);
    table_->setColumnWidth(1, 110);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    table_->setColumnWidth(3, 70);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("Label_LockedSummary"));
    summary_->setWordWrap(true);
    unban_ = new QPushButton(Q(texts::UnbanCaption), this);
    unban_->setObjectName(QStringLiteral("Cmd_Unban"));
    unban_->setEnabled(false);
    auto* close = new QPushButton(Q(texts::CloseCaption), this);
    close->setObjectName(QStringLiteral("Cmd_CloseLocked"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(summary_, 1);
    buttons->addWidget(unban_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);

    connect(unban_, &QPushButton::clicked, this, [this] { UnbanSelected(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ShowSummary(); });
    // Each second while shown: the list the component publishes each second, and a running unban.
    Timer_Refresh.setInterval(1000);
    connect(&Timer_Refresh, &QTimer::timeout, this, [this] {
        // A finished unban updates the summary before the list is reloaded.
        if (view_.CollectUnban()) {
            ShowSummary();
        }
        RefreshList();
    });
}

void LockedDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The list is reloaded at once on showing, so the table does not wait a second for its first
    // content. The timer runs only while the dialog is shown.
    RefreshList();
    Timer_Refresh.start();
}

void LockedDialog::hideEvent(QHideEvent* event) {
    Timer_Refresh.stop();
    QDialog::hideEvent(event);
}

void LockedDialog::RefreshList() {
    std::set<std::string> chosen;
    // Addresses are saved rather than row numbers, because a refresh can reorder or drop rows. For
    // example, with rows A, B, C and B selected, a new list B, C selects row 0 again.
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        chosen.insert(view_.Rows()[static_cast<std::size_t>(index.row())].address);
    }
    view_.Refresh(std::time(nullptr));
    // Resetting the model clears the table's selection, so it is rebuilt below from the saved
    // addresses.
    model_.Reset();
    if (!chosen.empty()) {
        QItemSelection again;
        for (std::size_t i = 0; i < view_.Rows().size(); ++i) {
            // Every row holding a saved address is selected across all four columns, so repeated
            // addresses are all chosen again.
            if (chosen.contains(view_.Rows()[i].address)) {
                const int row = static_cast<int>(i);
                again.select(model_.index(row, 0), model_.index(row, 3));
            }
        }
        table_->selectionModel()->select(again, QItemSelectionModel::Select);
    }
    ShowSummary();
}

void LockedDialog::UnbanSelected() {
    std::vector<std::string> chosen;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        chosen.push_back(view_.Rows()[static_cast<std::size_t>(index.row())].address);
    }
    // When StartUnban accepts the addresses, a 100 ms timer polls until CollectUnban returns true.
    // It then stops, deletes itself and reloads the list.
    if (view_.StartUnban(std::move(chosen))) {
        // Looked at more often than the list while it runs, so its outcome shows at once.
        auto* poll = new QTimer(this);
        poll->setInterval(100);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            if (view_.CollectUnban()) {
                poll->deleteLater();
                poll->stop();
                RefreshList();
            }
        });
        poll->start();
    }
    ShowSummary();
}

void LockedDialog::ShowSummary() {
    summary_->setText(QString::fromStdString(view_.Summary()));
    // The button is enabled only when rows are selected and no unban is running, so it cannot
    // start a second unban while one runs.
    unban_->setEnabled(!view_.UnbanRunning() && table_->selectionModel()->hasSelection());
}

}  // namespace iis
