#pragma once

#include <QObject>
#include <string_view>
#include <vector>

#include "config/IniReader.h"
#include "ui/Page.h"

class QLabel;
class QPlainTextEdit;
class QWidget;

namespace platform {
class Dialogs;
}

namespace config {

/// One list box of a list page: its heading, count label, box and stored key.
struct ListBoxSpec {
    const char* headingName;
    std::string_view heading;
    const char* countName;
    const char* boxName;
    std::string_view designText;
    formats::ConfigKey key;
};

/// A page that edits one or two lists (white lists, black lists, crawlers): one entry per line,
/// a count beside each box that follows every change, Ctrl+A and Ctrl+S in the boxes.
class ListPage : public QObject, public ui::Page {
    Q_OBJECT

public:
    struct Layout {
        const char* frameName;  // nullptr: the boxes sit on the page itself
        std::string_view frameCaption;
        std::vector<ListBoxSpec> boxes;  // left to right; counted in this order after a load
        std::vector<int> loadOrder;      // indexes into boxes
        std::vector<int> saveOrder;
        const char* saveName;
    };

    ListPage(Layout layout, const IniReader& ini, platform::Dialogs& dialogs);

    void Build(QWidget* area) override;
    /// Fills the boxes from the configuration file, in the page's load order, then counts them.
    void Load() override;
    /// The save button: stores the lists in the page's save order and reports.
    void Save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Count(std::size_t index);
    /// Runs every box's change handling, so each count is right also when the text stayed the same.
    void Recount();

    Layout layout_;
    const IniReader& ini_;
    platform::Dialogs& dialogs_;
    std::vector<QPlainTextEdit*> boxes_;
    std::vector<QLabel*> counts_;
};

}  // namespace config
