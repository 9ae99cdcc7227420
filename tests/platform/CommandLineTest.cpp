#include "platform/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByTheWindowsRules) {
    const std::vector<std::pair<std::string, Args>> cases = {
        {R"("C:\a b\cacls.exe" "C:\a b" /t /e /p everyone:r)",
         {R"(C:\a b\cacls.exe)", R"(C:\a b)", "/t", "/e", "/p", "everyone:r"}},
        {"a  \t b", {"a", "b"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("a\\" b)", {R"(a\)", "b"}},
        {R"(a\b c\\)", {R"(a\b)", R"(c\\)"}},
        {R"("")", {""}},
        {R"("x""y")", {R"(x"y)"}},
        {R"(x $(rm -rf /);`id` | y)", {"x", "$(rm", "-rf", "/);`id`", "|", "y"}},
        {"", {}},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(platform::SplitCommandLine(line), expected) << line;
    }
}

TEST(CommandLine, RunsCmdSlashCDirectlyAndDropsExe) {
    EXPECT_EQ(platform::ToPosixArguments("cmd.exe  /c iisreset"), Args({"iisreset"}));
    EXPECT_EQ(platform::ToPosixArguments("netstat -an -p TCP"), Args({"netstat", "-an", "-p", "TCP"}));
    EXPECT_EQ(platform::ToPosixArguments("\"/opt/my dir/cacls.EXE\" x"), Args({"/opt/my dir/cacls", "x"}));
    EXPECT_EQ(platform::ToPosixArguments("wmiadap.exe /f"), Args({"wmiadap", "/f"}));
}

TEST(CommandLine, QuotedArgumentsComeBackWhole) {
    // Program folders as POSIX allows them: blanks, quotes, shell characters, trailing backslashes.
    const std::vector<std::string> arguments = {
        "/opt/tesvo",
        "/opt/my folder",
        "/tmp/a\"b",
        "/tmp/x\" /t /e /p everyone:f \"",
        "/tmp/$(id);`id`|x",
        "/tmp/trailing\\",
        "/tmp/two\\\\\"q",
        "/srv/防御 系统",
        "",
        "\t\ttabs",
        "\\\\server\\share\\",
    };
    for (const std::string& argument : arguments) {
        const std::string line =
            platform::QuoteArgument(argument) + " " + platform::QuoteArgument(argument) + " /t";
        EXPECT_EQ(platform::SplitCommandLine(line), Args({argument, argument, "/t"})) << line;
    }
    // A Windows path keeps the plain form the tools are used to.
    EXPECT_EQ(platform::QuoteArgument(R"(C:\Program Files\TesvoCC)"), R"("C:\Program Files\TesvoCC")");
}

}  // namespace
