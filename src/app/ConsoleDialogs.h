#pragma once

#include "platform/Dialogs.h"

namespace app {

/// Messages for a console started without any display: each goes to the standard error stream,
/// and a question is answered No, the choice that changes nothing.
class ConsoleDialogs : public platform::Dialogs {
public:
    platform::MessageAnswer Show(const std::string& text, platform::MessageIcon icon,
                                 platform::MessageButtons buttons, const std::string& title) override;
};

}  // namespace app
