/*
 * Records each message box a test triggers and answers questions from a queue the test fills
 * beforehand, so a test can script a dialog flow and check afterwards what was shown.
 */
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/Dialogs.h"

namespace testing_support {

/// Message boxes for tests: each box shown is recorded; questions take the next scripted answer
/// (No when the script is empty).
class ScriptedDialogs : public platform::Dialogs {
public:
    struct Shown {
        std::string text;
        platform::MessageIcon icon;
        platform::MessageButtons buttons;
        std::string title;
    };

    platform::MessageAnswer Show(const std::string& text, platform::MessageIcon icon,
                                 platform::MessageButtons buttons, const std::string& title) override {
        shown.push_back({text, icon, buttons, title});
        // An Ok-only box answers Ok without taking a scripted answer, so the queue holds answers
        // only for boxes that ask something.
        if (buttons == platform::MessageButtons::Ok) {
            return platform::MessageAnswer::Ok;
        }
        if (answers.empty()) {
            return platform::MessageAnswer::No;
        }
        const auto answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& s : shown) {
            texts.push_back(s.text);
        }
        return texts;
    }

    // Taken front first; the test pushes answers in the order the questions will come.
    std::deque<platform::MessageAnswer> answers;
    std::vector<Shown> shown;
};

}  // namespace testing_support
