/*
 * Runs the web server restart command through a CommandRunner and turns the run's status, exit
 * code and trimmed output into a RestartOutcome.
 */
#include "iis/Restart.h"

#include "common/Text.h"
#include "iis/IisTexts.h"
#include "platform/CommandRunner.h"

namespace iis {

RestartOutcome RestartIis(platform::CommandRunner& runner, const common::Yield& yield) {
    std::string output;
    const platform::CommandResult run = runner.Run(std::string(texts::IisResetCommand), yield, output);
    if (run.status != platform::CommandStatus::Ok) {
        return {false, run.description};
    }
    std::string words(common::TrimBlanks(output, " \r\n"));
    if (run.exitCode == 0) {
        return {true, std::move(words)};
    }
    // A failed exit with no output reports the exit code, or says the outcome is unknown when the
    // runner gave no code.
    if (words.empty()) {
        words = run.exitCode ? std::string(texts::IisResetExitCode) + std::to_string(*run.exitCode)
                             : std::string(texts::IisResetOutcomeUnknown);
    }
    return {false, std::move(words)};
}

}  // namespace iis
