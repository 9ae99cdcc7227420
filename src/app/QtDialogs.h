#pragma once

#include "platform/Dialogs.h"

class QWidget;

namespace app {

/// Message boxes drawn by Qt, owned by the main window when it exists.
class QtDialogs : public platform::Dialogs {
public:
    void SetOwner(QWidget* owner) { owner_ = owner; }
    platform::MessageAnswer Show(const std::string& text, platform::MessageIcon icon,
                                 platform::MessageButtons buttons, const std::string& title) override;

private:
    QWidget* owner_ = nullptr;
};

}  // namespace app
