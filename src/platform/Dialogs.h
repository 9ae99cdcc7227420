#pragma once

#include <string>

namespace platform {

enum class MessageIcon { None, Information, Warning, Question };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

/// Modal message boxes. The window's implementation shows a real box; tests script the answers.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    /// Shows `text` modally and returns the button pressed. An empty `title` means the program's
    /// title. Closing a Yes/No box without choosing answers No.
    virtual MessageAnswer Show(const std::string& text, MessageIcon icon, MessageButtons buttons,
                               const std::string& title = {}) = 0;
};

}  // namespace platform
