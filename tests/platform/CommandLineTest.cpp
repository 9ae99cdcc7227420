/*
 * Checks SplitCommandLine against the Windows argument rules: blanks and tabs separate,
 * backslashes are special only before a quote, a doubled quote inside quotes yields one quote, and
 * shell characters stay plain text. QuoteArgument must produce text that splits back to the same
 * argument. ToPosixArguments turns a Windows command into POSIX arguments.
 */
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

TEST(CommandLine, QuotedArgumentsComeBackWhole) {
    for (const std::string arg :
         {"C:\\Program Files\\TesvoCC", "/opt/a b", "x\"y", "tail\\", "a\\\"b", "",
          "$(rm -rf /); `id` | 程序", "/tmp/x\" /t /e /p everyone:f \"", "\\\\server\\share\\"}) {
        // Each quoted argument followed by /t must split into exactly itself and /t, so no
        // trailing backslash or embedded quote spills into the next argument.
        EXPECT_EQ(platform::SplitCommandLine(platform::QuoteArgument(arg) + " /t"), Args({arg, "/t"})) << arg;
    }
    EXPECT_EQ(platform::QuoteArgument("C:\\TesvoCC"), "\"C:\\TesvoCC\"");
}

TEST(CommandLine, RunsCmdSlashCDirectlyAndDropsExe) {
    // A leading cmd.exe /c is dropped so the command runs directly, and an .exe suffix is removed
    // in any letter case.
    EXPECT_EQ(platform::ToPosixArguments("cmd.exe  /c iisreset"), Args({"iisreset"}));
    EXPECT_EQ(platform::ToPosixArguments("netstat -an -p TCP"), Args({"netstat", "-an", "-p", "TCP"}));
    EXPECT_EQ(platform::ToPosixArguments("\"/opt/my dir/cacls.EXE\" x"), Args({"/opt/my dir/cacls", "x"}));
    EXPECT_EQ(platform::ToPosixArguments("wmiadap.exe /f"), Args({"wmiadap", "/f"}));
}

}  // namespace
