#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Dialogs;
}

namespace config {

/// Asks before a save whose texts hold characters that code page 936 cannot store (the file would
/// hold "?" for each): names them and lets the user save anyway (true) or go back (false). True at
/// once, without a question, when every character can be stored.
bool ConfirmStorable(platform::Dialogs& dialogs, const std::vector<std::string_view>& texts);

/// The same question for characters already found.
bool ConfirmUnstorable(platform::Dialogs& dialogs, const std::vector<std::string>& characters);

}  // namespace config
