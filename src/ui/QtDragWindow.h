#pragma once

#include <Qt>

class QWidget;
class QWindow;

namespace ui {

/// Asks the window manager to move `window` with the mouse; false when it cannot.
using SystemMove = bool (*)(QWindow* window);
bool StartSystemMove(QWindow* window);

/// Lets the user move `window` with the mouse until the pressed button is released, as if its
/// title bar had been grabbed. Called from a mouse press of any button. Only a left-button press
/// is handed to the window manager (`systemMove`), whose move ends when the left button is
/// released; any other button, or a manager that declines, moves the window by the program's own
/// means, which end at the release of any button.
void DragWindow(QWidget* window, Qt::MouseButton button, SystemMove systemMove = StartSystemMove);

}  // namespace ui
