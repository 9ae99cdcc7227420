#pragma once

class QWidget;

namespace ui {

/// One page of the window. The window hands a page its area once, the first time the page is
/// chosen (or at start-up, for a page that works before anyone looks at it), and loads the page
/// every time it is chosen.
class Page {
public:
    virtual ~Page() = default;

    /// Makes the page's widgets inside `area`, which the window owns; called once.
    virtual void Build(QWidget* area) = 0;
    /// Shows the stored state, also when the page was already chosen, so unsaved edits give way.
    virtual void Load() = 0;
};

}  // namespace ui
