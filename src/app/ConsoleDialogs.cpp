/*
 * Writes each message as one line on the standard error stream, headed by the given title or, when
 * that is empty, the program title.
 */
#include "app/ConsoleDialogs.h"

#include <iostream>

#include "common/Constants.h"

namespace app {

platform::MessageAnswer ConsoleDialogs::Show(const std::string& text, platform::MessageIcon /*icon*/,
                                             platform::MessageButtons buttons, const std::string& title) {
    std::cerr << (title.empty() ? std::string(common::ProgramTitle) : title) << ": " << text << '\n';
    // Only a Yes/No question gets No; every other button set gets Ok.
    return buttons == platform::MessageButtons::YesNo ? platform::MessageAnswer::No
                                                      : platform::MessageAnswer::Ok;
}

}  // namespace app
