#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QTimer>
#include <string>

#include "iis/LockedView.h"

class QLabel;
class QPushButton;
class QTableView;

namespace iis {

/// The rows of a LockedView for a table view: address, rule, page, seconds left.
class LockedModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit LockedModel(const LockedView& view, QObject* parent = nullptr)
        : QAbstractTableModel(parent), view_(view) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    /// The view's rows changed under the model.
    void Reset() {
        beginResetModel();
        endResetModel();
    }

private:
    const LockedView& view_;
};

/// The window of clients locked now: refreshed each second while shown, with an unban of the
/// selected rows. The logic is LockedView's; this only shows it.
class LockedDialog : public QDialog {
    Q_OBJECT

public:
    LockedDialog(const std::string& programFolder, QWidget* parent);

    /// Reads the list and shows it, keeping the selected clients selected.
    void RefreshList();
    /// Lets the selected clients in again (the "解除锁定" button).
    void UnbanSelected();
    const LockedView& View() const { return view_; }

    QTimer Timer_Refresh;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowSummary();

    LockedView view_;
    LockedModel model_;
    QTableView* table_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* unban_ = nullptr;
};

}  // namespace iis
