#pragma once

#include <QAbstractScrollArea>
#include <QTimer>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/LogDocument.h"

namespace config {

/// The log's text box: an editable view over a LogDocument that lays out only the lines on
/// screen, so that a log of a million lines loads in about the time of reading it and scrolls at
/// once. It edits like a plain text box (caret, selection with mouse and keys, the clipboard,
/// input methods); the text stays in the file's bytes.
class QtLogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit QtLogView(QWidget* parent = nullptr);
    ~QtLogView() override;

    const LogDocument& Document() const { return document_; }

    /// Empties the box.
    void Clear();
    /// Appends loaded lines (each followed by CR LF) at the end.
    void AppendLines(std::string chunk);
    /// Loading a file in place, as LogDocument does it: empties the box, then the file's bytes are
    /// appended to LoadBuffer() and each IndexLoaded shows the lines they complete.
    void BeginLoad(std::size_t bytes);
    std::string& LoadBuffer() { return document_.LoadBuffer(); }
    void IndexLoaded(bool last);
    /// The whole text, in the file's bytes, CR LF between lines.
    std::string Text() const { return document_.Text(); }

    /// While read-only (a load is running) the text can be looked at and copied, not changed.
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return readOnly_; }

    /// Selects the whole text.
    void SelectAll();
    /// Inserts typed or pasted text (UTF-16, any line breaks) at the caret, replacing the selection.
    void InsertText(const QString& text);

    /// The characters typed or pasted since the box was last cleared or saved that the file's code
    /// page cannot hold (the box shows "?" for them), each once.
    const std::vector<std::string>& Unstorable() const { return unstorable_; }
    void ForgetUnstorable() {
        unstorable_.clear();
        unstorableSeen_.clear();
    }

Q_SIGNALS:
    /// The text changed: typed, deleted, pasted, loaded or cleared.
    void textChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    qreal XOf(TextPosition at) const;
    TextPosition PositionAt(QPoint viewportPoint) const;
    TextPosition PreviousChar(TextPosition at) const;
    TextPosition NextChar(TextPosition at) const;
    TextPosition WithX(std::size_t line, qreal x) const;

    bool HasSelection() const { return anchor_ != caret_; }
    void MoveCaret(TextPosition to, bool extend, bool keepX = false);
    void EraseSelection();
    void Edited();
    /// Shows lines added at the end to a document that had `before` lines.
    void Grown(std::size_t before);
    void CopySelection() const;
    void UpdateScrollBars();
    void EnsureCaretVisible();
    int LineHeight() const;
    int VisibleLines() const;

    LogDocument document_;
    TextPosition caret_;
    TextPosition anchor_;
    qreal preferredX_ = -1;
    bool readOnly_ = false;
    bool caretShown_ = true;
    int widestSeen_ = 0;
    QTimer blink_;
    std::vector<std::string> unstorable_;
    std::unordered_set<std::string> unstorableSeen_;
};

}  // namespace config
