/*
 * Builds a list page's headings, counters, boxes and save button from its Layout, keeping the
 * boxes and their count labels in two vectors indexed like layout_.boxes. Build must run before
 * Load, Save or Count, because only Build fills those vectors. Every text change recounts its own
 * box. Load reads each list through LoadList in the load order, and Save hands every box's text to
 * SaveLists in the save order. An event filter on each box turns Ctrl+A into select-all and Ctrl+S
 * into a save.
 */
#include "config/ListPage.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "config/ConfigTexts.h"
#include "config/ListSettings.h"
#include "config/ListText.h"
#include "ui/QtText.h"
#include "ui/QtTwips.h"

namespace config {
namespace {
// The text a key event carries when Ctrl+A or Ctrl+S is typed: ASCII control codes 1 and 19.
constexpr char kCtrlA = 1;
constexpr char kCtrlS = 19;
}  // namespace

ListPage::ListPage(Layout layout, const IniReader& ini, platform::Dialogs& dialogs)
    : layout_(std::move(layout)), ini_(ini), dialogs_(dialogs) {}

void ListPage::Build(QWidget* page) {
    // In a frame the boxes sit below its caption; on a bare page below the title picture.
    QWidget* container = page;
    // Pixel bounds of the boxes' column. Inside a frame they are relative to the frame, so they
    // become 22 and 329.
    int top = 56;
    int bottom = 377;
    if (layout_.frameName != nullptr) {
        auto* frame = new QGroupBox(ui::Q(layout_.frameCaption), page);
        frame->setObjectName(QString::fromLatin1(layout_.frameName));
        frame->setGeometry(ui::TwipsRect(0, 720, 8295, 4935));
        container = frame;
        top = 22;
        bottom = 329;
    }
    const int count = static_cast<int>(layout_.boxes.size());
    const int gap = 21;
    // The 521 pixels are shared out with 21 between boxes: two boxes get (521 - 21) / 2 = 250
    // each, so the second starts at 16 + 271 = 287; one box gets all 521.
    const int width = (521 - gap * (count - 1)) / count;
    for (int i = 0; i < count; ++i) {
        const ListBoxSpec& box = layout_.boxes[static_cast<std::size_t>(i)];
        const int left = 16 + i * (width + gap);
        auto* heading = new QLabel(ui::Q(box.heading), container);
        heading->setObjectName(QString::fromLatin1(box.headingName));
        heading->setGeometry(left, top, width - 80, 18);
        auto* counter = new QLabel(container);
        counter->setObjectName(QString::fromLatin1(box.countName));
        counter->setGeometry(left + width - 80, top, 80, 18);
        counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* edit = new QPlainTextEdit(ui::FromCrLf(box.designText), container);
        edit->setObjectName(QString::fromLatin1(box.boxName));
        // The box fills the column below its heading and leaves 44 pixels for the save button: on
        // a bare page 377 - 56 - 64 = 257 high.
        edit->setGeometry(left, top + 20, width, bottom - top - 20 - 44);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit->installEventFilter(this);
        const auto index = static_cast<std::size_t>(i);
        // The index is captured by value, so each box recounts only its own label.
        connect(edit, &QPlainTextEdit::textChanged, this, [this, index] { Count(index); });
        boxes_.push_back(edit);
        counts_.push_back(counter);
    }
    auto* save = new QPushButton(ui::Q(texts::Save), container);
    save->setObjectName(QString::fromLatin1(layout_.saveName));
    save->setGeometry(449, bottom - 37, 88, 26);
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
}

void ListPage::Count(std::size_t index) {
    // Converted to CR LF because CountListEntries splits lines only at CR LF.
    const std::size_t entries = CountListEntries(ui::ToCrLf(boxes_[index]->toPlainText()));
    counts_[index]->setText(QString::number(entries) + ui::Q(texts::EntryCountSuffix));
}

void ListPage::Load() {
    for (const int index : layout_.loadOrder) {
        const auto i = static_cast<std::size_t>(index);
        // The indexes in loadOrder must be valid for boxes_, which is not checked.
        boxes_[i]->setPlainText(ui::FromCrLf(LoadList(ini_, layout_.boxes[i].key)));
    }
    Recount();
}

void ListPage::Recount() {
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        Count(i);
    }
}

void ListPage::Save() {
    // Every box's text is kept here until SaveLists returns, because each ListBox only views it.
    std::vector<std::string> texts;
    for (QPlainTextEdit* box : boxes_) {
        texts.push_back(ui::ToCrLf(box->toPlainText()));
    }
    std::vector<ListBox> lists;
    for (const int index : layout_.saveOrder) {
        const auto i = static_cast<std::size_t>(index);
        lists.push_back({layout_.boxes[i].key, texts[i]});
    }
    SaveLists(ini_, dialogs_, lists);
}

bool ListPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool control = (key->modifiers() & Qt::ControlModifier) != 0;
        // A key counts either when the event carries the control code or when Ctrl is held with
        // the letter key.
        const auto typed = [&](char code, int letter) {
            return key->text() == QString(QChar(static_cast<char16_t>(code))) ||
                   (control && key->key() == letter);
        };
        auto* box = qobject_cast<QPlainTextEdit*>(watched);
        if (box != nullptr && typed(kCtrlA, Qt::Key_A)) {
            box->selectAll();
            box->setFocus();
        } else if (box != nullptr && typed(kCtrlS, Qt::Key_S)) {
            Save();
        }
    }
    // The box still gets the key, as every other key.
    return false;
}

}  // namespace config
