#pragma once

class QWidget;

namespace app {

/// Lets the user move `window` with the mouse until the button is released, as if its title bar
/// had been grabbed. Called from a mouse press; the button pressed is not examined.
void DragWindow(QWidget* window);

}  // namespace app
