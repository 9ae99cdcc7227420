/*
 * QtLogView is a scroll area that draws and edits a LogDocument directly, laying its code page 936
 * bytes on a grid of half-width cells, with tabs expanded to stops of eight cells in lines up to
 * 64 KiB. A caret and an anchor position in the document make the selection. Key, mouse and
 * input-method events become MoveCaret, InsertText or EraseSelection calls, and each edit goes
 * through Edited, which resets the scroll ranges, keeps the caret in sight, repaints and emits
 * textChanged. A load is BeginLoad followed by one IndexLoaded per filled step, each reported
 * through Grown without moving the caret. Typed text arrives as UTF-8 and is converted to code
 * page 936; characters it cannot hold are collected once each in unstorable_.
 */
#include "config/QtLogView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "common/Cp936.h"
#include "common/Text.h"
#include "config/ConfigTexts.h"
#include "ui/QtStyle.h"
#include "ui/QtText.h"

namespace config {
namespace {

// Tab stops fall on every multiple of this many cells.
constexpr int kTabCells = 8;
// Lines up to this size get exact tab stops; in longer ones a tab takes one cell, so that drawing
// and moving in a line of many megabytes never needs to measure the whole line.
constexpr std::size_t kExactTabLimit = 1 << 16;
// Pixels left free above and to the left of the text; every conversion between pixels and cells or
// rows adds or subtracts it.
constexpr int kMargin = 3;

// Code page 936 puts an ASCII character in one cell and a double-byte one in two, so on a grid of
// half-width cells a byte is a cell; only tabs differ.
std::size_t CellOf(std::string_view line, std::size_t column) {
    // Past the limit each byte is one cell, tabs included, which matches ColumnAtCell and
    // paintEvent for such lines.
    if (line.size() > kExactTabLimit) {
        return column;
    }
    // Each tab adds the bytes since the previous one, then advances to the next stop. For "ab\tc"
    // at column 4: the tab at 2 gives 2 cells, then 8; from is 3, so the result is 8 + 1 = 9.
    std::size_t cells = 0;
    std::size_t from = 0;
    for (auto tab = line.find('\t'); tab != std::string_view::npos && tab < column;
         tab = line.find('\t', tab + 1)) {
        cells += tab - from;
        cells += kTabCells - cells % kTabCells;
        from = tab + 1;
    }
    return cells + (column - from);
}

// The character boundary nearest to a cell.
std::size_t ColumnAtCell(std::string_view line, std::size_t cell) {
    // Without exact tabs a cell is a byte, so the cell is clamped to the line and snapped to the
    // nearer edge of the character holding it. A cell in the second byte of a double-byte
    // character at bytes 4 and 5 gives start 4 and next 6; the tie goes to 6.
    if (line.size() > kExactTabLimit || line.find('\t') == std::string_view::npos) {
        const std::size_t column = std::min(cell, line.size());
        const std::size_t start = common::Cp936CharStart(line, column);
        if (start == column) {
            return column;
        }
        const std::size_t next = start + common::DecodeCp936Char(line, start).length;
        return column - start < next - column ? start : next;
    }
    // A tab's width depends on the cells before it, so the line is walked from its start. The
    // result is the nearer edge of the character covering the cell, ties going to its end; a cell
    // past the line gives the line's end.
    std::size_t cells = 0;
    std::size_t column = 0;
    while (column < line.size()) {
        const auto c = common::DecodeCp936Char(line, column);
        const std::size_t width = c.code == u'\t' ? kTabCells - cells % kTabCells : c.length;
        if (cells + width > cell) {
            return cell - cells < cells + width - cell ? column : column + c.length;
        }
        cells += width;
        column += c.length;
    }
    return line.size();
}

// Control characters (a lone CR or LF inside a line, say) are shown by a mark of their own, so that
// nothing of the file is invisible. The marks are drawn, not taken from the font: the fonts the box
// uses have no pictures for control characters and would draw their missing-glyph box instead.
bool IsControl(char16_t code) {
    // A tab is not a control here: it is drawn as blank cells.
    return code < 0x20 && code != u'\t';
}

// Draws within `cell` with one-pixel, non-antialiased lines; save and restore leave the caller's
// pen and hints as they were.
void DrawControlMark(QPainter& painter, const QRectF& cell, char16_t code, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(colour, 1));
    const qreal w = cell.width();
    const qreal h = cell.height();
    if (code == u'\n') {
        // A line-feed arrow: down on the right, then left, with its head.
        const qreal right = cell.left() + w * 0.8;
        const qreal left = cell.left() + w * 0.15;
        const qreal top = cell.top() + h * 0.25;
        const qreal mid = cell.top() + h * 0.65;
        // At least two pixels, so the arrow head still shows in a narrow cell.
        const qreal head = std::max<qreal>(2, w * 0.35);
        painter.drawLine(QPointF(right, top), QPointF(right, mid));
        painter.drawLine(QPointF(right, mid), QPointF(left, mid));
        painter.drawLine(QPointF(left, mid), QPointF(left + head, mid - head));
        painter.drawLine(QPointF(left, mid), QPointF(left + head, mid + head));
    } else if (code == u'\r') {
        // A carriage-return arrow: back to the left along the middle, with its head.
        const qreal right = cell.left() + w * 0.85;
        const qreal left = cell.left() + w * 0.15;
        const qreal mid = cell.top() + h * 0.55;
        const qreal head = std::max<qreal>(2, w * 0.35);
        painter.drawLine(QPointF(right, mid), QPointF(left, mid));
        painter.drawLine(QPointF(left, mid), QPointF(left + head, mid - head));
        painter.drawLine(QPointF(left, mid), QPointF(left + head, mid + head));
    } else {
        // Any other control character: a small solid block, low in the cell.
        painter.fillRect(QRectF(cell.left() + w * 0.2, cell.top() + h * 0.45, w * 0.6, h * 0.3), colour);
    }
    painter.restore();
}

}  // namespace

QtLogView::QtLogView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(ui::MonoFont(9));
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute the widget receives no inputMethodEvent commits.
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    QPalette colours = viewport()->palette();
    // The viewport is filled with the text-base colour, so the area outside the lines looks like
    // the inside of a text box.
    colours.setColor(QPalette::Window, colours.color(QPalette::Base));
    viewport()->setPalette(colours);
    viewport()->setAutoFillBackground(true);
    // With both bars always shown, the viewport's size does not change as lines are loaded or
    // typed.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Each timeout toggles the caret, so a blink period is two intervals; a flash time of zero or
    // less falls back to 500 ms per toggle.
    blink_.setInterval(QApplication::cursorFlashTime() > 0 ? QApplication::cursorFlashTime() / 2 : 500);
    connect(&blink_, &QTimer::timeout, this, [this] {
        caretShown_ = !caretShown_;
        viewport()->update();
    });
    UpdateScrollBars();
}

QtLogView::~QtLogView() = default;

int QtLogView::LineHeight() const {
    return fontMetrics().height();
}

int QtLogView::VisibleLines() const {
    // At least one, so the scroll range, paging and the paint loop still work in a viewport
    // shorter than a line.
    return std::max(1, (viewport()->height() - kMargin) / LineHeight());
}

void QtLogView::Clear() {
    document_.Clear();
    ForgetUnstorable();
    caret_ = anchor_ = {};
    widestSeen_ = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    Edited();
}

void QtLogView::AppendLines(std::string chunk) {
    const std::size_t before = document_.LineCount();
    document_.AppendLines(std::move(chunk));
    Grown(before);
}

// Clear comes first, so an earlier load's text, caret and unstorable characters are gone before
// the document reserves room for the new bytes.
void QtLogView::BeginLoad(std::size_t bytes) {
    Clear();
    document_.BeginLoad(bytes);
}

// Called after each append to LoadBuffer; `last` makes the bytes after the final CR LF a line of
// their own.
void QtLogView::IndexLoaded(bool last) {
    const std::size_t before = document_.LineCount();
    document_.IndexLoaded(last);
    Grown(before);
}

void QtLogView::Grown(std::size_t before) {
    // The caret stays where it was; the box grows below it, and is drawn again only when the new
    // lines come into sight.
    UpdateScrollBars();
    // `before` is the first new line's index; only when it is at or above the last row in sight is
    // a repaint needed. With top 100 and 20 rows, new lines from 150 on change only the scroll
    // range.
    if (before <= static_cast<std::size_t>(verticalScrollBar()->value() + VisibleLines())) {
        viewport()->update();
    }
    // Emitted on every step, so a connected record count follows the load as it goes.
    Q_EMIT textChanged();
}

// Read-only blocks InsertText, Backspace, Delete and cutting; caret moves, selection and copying
// still work.
void QtLogView::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
}

void QtLogView::SelectAll() {
    // The text is unchanged, so only a repaint is needed; the view is not scrolled to the new
    // caret.
    anchor_ = {};
    caret_ = document_.End();
    viewport()->update();
}

void QtLogView::InsertText(const QString& text) {
    if (readOnly_) {
        return;
    }
    // EraseSelection runs first so that typing replaces the selection; nothing is erased when
    // read-only, since the return comes before.
    EraseSelection();
    // Typed and pasted line breaks of any kind become the box's CR LF.
    QString normal = text;
    // CR LF must become LF before lone CRs do, or each CR LF would give two breaks. "a\r\nb\rc"
    // becomes "a\nb\nc", then "a\r\nb\r\nc".
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normal.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    normal.replace(QChar::LineSeparator, QLatin1Char('\n'));
    normal.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const std::string typed = normal.toStdString();
    // unstorableSeen_ keeps each character from being listed twice, while unstorable_ keeps them
    // in the order first typed.
    for (std::string& c : common::UnencodableCharacters(typed)) {
        if (unstorableSeen_.insert(c).second) {
            unstorable_.push_back(std::move(c));
        }
    }
    // Insert returns the position after the new bytes; caret and anchor both go there, leaving no
    // selection, and preferredX_ is dropped so Up and Down measure from the new column.
    caret_ = anchor_ = document_.Insert(caret_, common::Utf8ToCp936(typed));
    preferredX_ = -1;
    Edited();
}

void QtLogView::EraseSelection() {
    // Erase takes the ends in either order and returns where the removed text began, so the caret
    // lands there.
    if (HasSelection()) {
        caret_ = anchor_ = document_.Erase(anchor_, caret_);
    }
}

void QtLogView::Edited() {
    // The ranges are set first so that EnsureCaretVisible scrolls within them; the caret is shown
    // at once so it is not hidden mid-blink after an edit.
    UpdateScrollBars();
    EnsureCaretVisible();
    caretShown_ = true;
    viewport()->update();
    Q_EMIT textChanged();
}

void QtLogView::UpdateScrollBars() {
    // The line count is capped at INT32_MAX / 2 to fit the scroll bar's int range.
    const int lines = static_cast<int>(std::min<std::size_t>(document_.LineCount(), INT32_MAX / 2));
    verticalScrollBar()->setRange(0, std::max(0, lines - VisibleLines()));
    verticalScrollBar()->setPageStep(VisibleLines());
    verticalScrollBar()->setSingleStep(1);
    const int cell = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // The width allows the longest line in bytes plus one tab stop of cells, capped to fit an int;
    // widestSeen_ can only widen it.
    const auto cells = static_cast<qint64>(document_.LongestLine()) + kTabCells;
    const int contentWidth = static_cast<int>(std::min<qint64>(cells * cell + 2 * kMargin, INT32_MAX / 2));
    const int width = std::max(contentWidth, widestSeen_);
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(cell * 4);
}

// Viewport x of a position: margin plus its cell times the cell width, less the horizontal scroll.
qreal QtLogView::XOf(TextPosition at) const {
    const int cell = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    return kMargin + static_cast<qreal>(CellOf(document_.Line(at.line), at.column)) * cell -
           horizontalScrollBar()->value();
}

TextPosition QtLogView::PositionAt(QPoint point) const {
    const auto top = static_cast<std::size_t>(verticalScrollBar()->value());
    // A point above the top margin gives the line before the top, so dragging upward moves the
    // caret there and EnsureCaretVisible scrolls one line at a time.
    const int row = (point.y() - kMargin) < 0 ? -1 : (point.y() - kMargin) / LineHeight();
    std::size_t line = 0;
    if (row >= 0) {
        // A point below the last line gives the last line; this relies on the document holding at
        // least one line.
        line = std::min(top + static_cast<std::size_t>(row), document_.LineCount() - 1);
    } else {
        line = top > 0 ? top - 1 : 0;
    }
    return WithX(line, point.x());
}

TextPosition QtLogView::WithX(std::size_t line, qreal x) const {
    const int cell = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const qreal cells = (x - kMargin + horizontalScrollBar()->value()) / cell;
    // Rounds to the nearest cell boundary; points left of the text give cell 0.
    const auto nearest = static_cast<std::size_t>(std::max<qreal>(0, std::round(cells)));
    return {line, ColumnAtCell(document_.Line(line), nearest)};
}

TextPosition QtLogView::PreviousChar(TextPosition at) const {
    if (at.column == 0) {
        // At a line's start the previous position is the end of the line before, so Left and
        // Backspace cross the line break; at the document's start it stays.
        return at.line == 0 ? at : TextPosition{at.line - 1, document_.Line(at.line - 1).size()};
    }
    // Stepping back one byte and snapping to a character start steps over a whole double-byte
    // character.
    return {at.line, common::Cp936CharStart(document_.Line(at.line), at.column - 1)};
}

TextPosition QtLogView::NextChar(TextPosition at) const {
    const std::string_view line = document_.Line(at.line);
    if (at.column >= line.size()) {
        // At a line's end the next position is the next line's start; at the document's end it
        // stays.
        return at.line + 1 < document_.LineCount() ? TextPosition{at.line + 1, 0} : at;
    }
    return {at.line, at.column + common::DecodeCp936Char(line, at.column).length};
}

// `extend` keeps the anchor, making a selection; `keepX` keeps preferredX_ through a run of
// vertical moves, so the caret returns to its first column after passing short lines.
void QtLogView::MoveCaret(TextPosition to, bool extend, bool keepX) {
    caret_ = to;
    if (!extend) {
        anchor_ = to;
    }
    if (!keepX) {
        preferredX_ = -1;
    }
    caretShown_ = true;
    EnsureCaretVisible();
    viewport()->update();
}

void QtLogView::EnsureCaretVisible() {
    QScrollBar* vertical = verticalScrollBar();
    const auto line = static_cast<int>(std::min<std::size_t>(caret_.line, INT32_MAX / 2));
    if (line < vertical->value()) {
        vertical->setValue(line);
    } else if (line >= vertical->value() + VisibleLines()) {
        vertical->setValue(line - VisibleLines() + 1);
    }
    QScrollBar* horizontal = horizontalScrollBar();
    const int cell = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // XOf is in viewport terms, so the scroll is added back to get the content x.
    const int x = static_cast<int>(XOf(caret_)) + horizontal->value();
    // A caret within four cells of the content's right edge widens the range first, so the scroll
    // below can reach it.
    if (x + 4 * cell > horizontal->maximum() + viewport()->width()) {
        // A line longer than the widest known one (typed into just now) widens the range.
        widestSeen_ = std::max(widestSeen_, x + 8 * cell);
        UpdateScrollBars();
    }
    // Scrolls with eight cells of slack on the side the caret left by.
    if (x - kMargin < horizontal->value()) {
        horizontal->setValue(std::max(0, x - kMargin - 8 * cell));
    } else if (x + cell > horizontal->value() + viewport()->width()) {
        horizontal->setValue(x + 8 * cell - viewport()->width());
    }
}

void QtLogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QFontMetrics metrics = fontMetrics();
    const int cell = metrics.horizontalAdvance(QLatin1Char('0'));
    const int height = LineHeight();
    // A font that keeps the grid (one cell per ASCII character, two per Chinese one) draws a whole
    // run at once; any other is drawn character by character on the grid.
    const bool grid = metrics.horizontalAdvance(QStringLiteral("iW")) == 2 * cell &&
                      metrics.horizontalAdvance(QChar(0x4E2D)) == 2 * cell;
    const int scrollX = horizontalScrollBar()->value();
    // The cells in sight, with two to spare for a character cut by either edge.
    const auto firstCell = static_cast<std::size_t>(std::max(0, (scrollX - kMargin) / cell));
    const auto lastCell = firstCell + static_cast<std::size_t>(viewport()->width() / cell + 2);
    const TextPosition selFrom = std::min(anchor_, caret_);
    const TextPosition selTo = std::max(anchor_, caret_);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlighted = palette().color(QPalette::HighlightedText);
    const QColor text = palette().color(QPalette::Text);

    const auto top = static_cast<std::size_t>(verticalScrollBar()->value());
    // One row more than fits, for the partly shown row at the bottom.
    const std::size_t end =
        std::min(document_.LineCount(), top + static_cast<std::size_t>(VisibleLines()) + 1);
    for (std::size_t i = top; i < end; ++i) {
        const std::string_view line = document_.Line(i);
        const int y = kMargin + static_cast<int>(i - top) * height;
        // Only the characters within sight are decoded and drawn.
        std::size_t column = ColumnAtCell(line, firstCell);
        column = common::Cp936CharStart(line, column);
        std::size_t cellAt = CellOf(line, column);
        QString run;
        qreal runX = kMargin + static_cast<qreal>(cellAt) * cell - scrollX;
        const auto flush = [&] {
            if (!run.isEmpty()) {
                painter.setPen(text);
                painter.drawText(QPointF(runX, y + metrics.ascent()), run);
                run.clear();
            }
        };
        while (column < line.size() && cellAt <= lastCell) {
            const auto c = common::DecodeCp936Char(line, column);
            const bool tab = c.code == u'\t' && line.size() <= kExactTabLimit;
            const std::size_t width = tab ? kTabCells - cellAt % kTabCells : c.length;
            const qreal x = kMargin + static_cast<qreal>(cellAt) * cell - scrollX;
            // A tab leaves its cells blank and ends the run; the next run starts after its stop.
            if (tab) {
                flush();
                runX = x + static_cast<qreal>(width) * cell;
            } else if (IsControl(c.code)) {
                flush();
                DrawControlMark(painter, QRectF(x, y, static_cast<qreal>(width) * cell, height), c.code,
                                text);
                runX = x + static_cast<qreal>(width) * cell;
            } else if (grid) {
                run.append(QChar(c.code));
            } else {
                painter.setPen(text);
                painter.drawText(QPointF(x, y + metrics.ascent()), QString(QChar(c.code)));
            }
            cellAt += width;
            column += c.length;
        }
        flush();
        // Selected text is drawn again over the highlight, clipped to the selection; a selected
        // line break shows as one cell of highlight after its line.
        if (HasSelection() && selFrom.line <= i && i <= selTo.line) {
            const qreal left = selFrom.line == i ? XOf(selFrom) : kMargin - scrollX;
            const qreal right = selTo.line == i ? XOf(selTo) : XOf({i, line.size()}) + cell;
            painter.save();
            painter.setClipRect(QRectF(left, y, right - left, height));
            painter.fillRect(QRectF(left, y, right - left, height), highlight);
            // All characters in sight are drawn again in the highlighted colour; the clip keeps
            // only those inside the selection.
            std::size_t col = common::Cp936CharStart(line, ColumnAtCell(line, firstCell));
            std::size_t cells = CellOf(line, col);
            while (col < line.size() && cells <= lastCell) {
                const auto c = common::DecodeCp936Char(line, col);
                const bool tab = c.code == u'\t' && line.size() <= kExactTabLimit;
                const qreal x = kMargin + static_cast<qreal>(cells) * cell - scrollX;
                if (IsControl(c.code)) {
                    DrawControlMark(painter, QRectF(x, y, static_cast<qreal>(c.length) * cell, height),
                                    c.code, highlighted);
                } else if (!tab) {
                    painter.setPen(highlighted);
                    painter.drawText(QPointF(x, y + metrics.ascent()), QString(QChar(c.code)));
                }
                // Widths follow the first pass, so each redrawn character lands on its own cell.
                cells += tab ? kTabCells - cells % kTabCells : c.length;
                col += c.length;
            }
            painter.restore();
        }
    }
    // The caret is a one-pixel bar, drawn only with focus and in the shown half of the blink.
    if (hasFocus() && caretShown_ && caret_.line >= top && caret_.line < end) {
        const int y = kMargin + static_cast<int>(caret_.line - top) * height;
        const qreal x = XOf(caret_);
        painter.fillRect(QRectF(x, y, 1, height), text);
    }
}

void QtLogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The vertical range and page steps depend on the viewport's size.
    UpdateScrollBars();
}

void QtLogView::scrollContentsBy(int, int) {
    // Painting reads the scroll values directly, so a scroll only needs a repaint, not the base
    // class's pixel shift.
    viewport()->update();
}

void QtLogView::keyPressEvent(QKeyEvent* event) {
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    // Standard sequences are checked before the key code, so Ctrl+A and the like are not typed as
    // text.
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        CopySelection();
    } else if (event->matches(QKeySequence::Cut)) {
        // Cut copies even in a read-only box but erases only in an editable one.
        CopySelection();
        if (!readOnly_ && HasSelection()) {
            EraseSelection();
            Edited();
        }
    } else if (event->matches(QKeySequence::Paste)) {
        InsertText(QApplication::clipboard()->text());
    } else {
        switch (event->key()) {
            case Qt::Key_Left:
                // Without Shift, an existing selection collapses to its edge instead of moving a
                // character.
                MoveCaret(!shift && HasSelection() ? std::min(anchor_, caret_) : PreviousChar(caret_), shift);
                break;
            case Qt::Key_Right:
                MoveCaret(!shift && HasSelection() ? std::max(anchor_, caret_) : NextChar(caret_), shift);
                break;
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown: {
                // The x is taken once, at the first vertical move of a run; -1 marks none.
                if (preferredX_ < 0) {
                    preferredX_ = XOf(caret_);
                }
                const auto step = static_cast<std::size_t>(
                    event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ? 1 : VisibleLines());
                const bool up = event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp;
                const std::size_t line = up ? (caret_.line > step ? caret_.line - step : 0)
                                            : std::min(caret_.line + step, document_.LineCount() - 1);
                // The page keys also scroll by a page, so the caret keeps its row on screen;
                // setValue clamps at the range's ends.
                if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
                    verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                                  (up ? -1 : 1) * static_cast<int>(step));
                }
                MoveCaret(WithX(line, preferredX_), shift, true);
                break;
            }
            case Qt::Key_Home:
                MoveCaret(control ? TextPosition{} : TextPosition{caret_.line, 0}, shift);
                break;
            case Qt::Key_End:
                MoveCaret(
                    control ? document_.End() : TextPosition{caret_.line, document_.Line(caret_.line).size()},
                    shift);
                break;
            case Qt::Key_Backspace:
            case Qt::Key_Delete:
                if (readOnly_) {
                    break;
                }
                // With no selection the anchor goes to the neighbouring character, so
                // EraseSelection removes just it; at the document's start or end the anchor equals
                // the caret and nothing is erased.
                if (!HasSelection()) {
                    anchor_ = event->key() == Qt::Key_Backspace ? PreviousChar(caret_) : NextChar(caret_);
                }
                EraseSelection();
                preferredX_ = -1;
                Edited();
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // Through InsertText, so the break becomes CR LF and replaces any selection.
                InsertText(QStringLiteral("\n"));
                break;
            default: {
                const QString typed = event->text();
                // Only printable text typed without Ctrl is inserted; other keys go to the base
                // class.
                const bool printable = !typed.isEmpty() && !control &&
                                       std::all_of(typed.begin(), typed.end(),
                                                   [](QChar c) { return c.isPrint() || c == u'\t'; });
                if (!printable) {
                    QAbstractScrollArea::keyPressEvent(event);
                    return;
                }
                InsertText(typed);
                break;
            }
        }
    }
    event->accept();
}

bool QtLogView::event(QEvent* event) {
    // Tab is typed into the box, as in any multi-line text box, instead of moving the focus.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only a plain Tab is taken; Shift+Tab and Ctrl+Tab still move the focus.
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void QtLogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0;
        // Shift extends the selection from the existing anchor.
        MoveCaret(PositionAt(event->position().toPoint()), extend);
    }
}

void QtLogView::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) != 0) {
        MoveCaret(PositionAt(event->position().toPoint()), true);
    }
}

void QtLogView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click selects the word under the pointer: a run of characters without blanks.
    const TextPosition at = PositionAt(event->position().toPoint());
    const std::string_view line = document_.Line(at.line);
    const auto isGap = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t from = at.column;
    while (from > 0 && !isGap(line[from - 1])) {
        --from;
    }
    std::size_t to = at.column;
    while (to < line.size() && !isGap(line[to])) {
        ++to;
    }
    // The anchor is snapped to a character start; MoveCaret with extend keeps it, so the word
    // becomes the selection.
    anchor_ = {at.line, common::Cp936CharStart(line, from)};
    MoveCaret({at.line, to}, true);
}

void QtLogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    caretShown_ = true;
    // Blinking starts with the caret shown; on focus out paintEvent hides it through its focus
    // test.
    blink_.start();
    viewport()->update();
}

void QtLogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    viewport()->update();
}

void QtLogView::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text is inserted; text still being composed is not shown in the box.
    if (!event->commitString().isEmpty()) {
        InsertText(event->commitString());
    }
    event->accept();
}

QVariant QtLogView::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImCursorRectangle) {
        const auto top = static_cast<std::size_t>(verticalScrollBar()->value());
        // The rectangle places the input method's candidate window at the caret; a caret above the
        // top reports the first row.
        const int row = caret_.line >= top ? static_cast<int>(caret_.line - top) : 0;
        return QRect(static_cast<int>(XOf(caret_)), kMargin + row * LineHeight(), 1, LineHeight());
    }
    if (query == Qt::ImEnabled) {
        // No input method while read-only.
        return !readOnly_;
    }
    return QAbstractScrollArea::inputMethodQuery(query);
}

void QtLogView::CopySelection() const {
    if (HasSelection()) {
        // The slice is converted to UTF-8, and CR LF becomes LF; InsertText turns LF back into CR
        // LF on paste.
        QString text = QString::fromStdString(common::Cp936ToUtf8(document_.Slice(anchor_, caret_)));
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QApplication::clipboard()->setText(text);
    }
}

void QtLogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* cut = menu.addAction(ui::Q(texts::MenuCut));
    QAction* copy = menu.addAction(ui::Q(texts::MenuCopy));
    QAction* paste = menu.addAction(ui::Q(texts::MenuPaste));
    menu.addSeparator();
    QAction* all = menu.addAction(ui::Q(texts::MenuSelectAll));
    // Each action is enabled as the matching key would act; a dismissed menu returns null and
    // matches none of them.
    cut->setEnabled(HasSelection() && !readOnly_);
    copy->setEnabled(HasSelection());
    paste->setEnabled(!readOnly_ && !QApplication::clipboard()->text().isEmpty());
    QAction* chosen = menu.exec(event->globalPos());
    // Cut is only enabled when editable, so no read-only test is needed here.
    if (chosen == cut) {
        CopySelection();
        EraseSelection();
        Edited();
    } else if (chosen == copy) {
        CopySelection();
    } else if (chosen == paste) {
        InsertText(QApplication::clipboard()->text());
    } else if (chosen == all) {
        SelectAll();
    }
}

}  // namespace config
