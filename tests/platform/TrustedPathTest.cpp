#include "platform/posix/TrustedPath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/OtherUser.h"
#include "support/TempFolder.h"

namespace {

using platform::posix::CheckOnlyAdministratorCanChange;
using testing_support::TempFolder;

// Files and folders of every kind the check tells apart, with links into and out of them.
class TrustedPathTest : public ::testing::Test {
protected:
    TempFolder root{"trusted path"};

    void SetUp() override {
        ::chmod(root.Path().c_str(), 0755);  // "nobody" below must be able to enter it
        for (const auto& [name, mode] :
             {std::pair{"safe", 0755}, {"open", 0777}, {"sticky", 01777}, {"shared", 0775}}) {
            std::filesystem::create_directory(root.File(name));
            ::chmod(root.File(name).c_str(), static_cast<mode_t>(mode));
        }
        for (const auto& [name, mode] : {std::pair{"ok.so", 0644},
                                         {"group.so", 0664},
                                         {"others.so", 0646},
                                         {"safe/x.so", 0644},
                                         {"open/x.so", 0644},
                                         {"sticky/x.so", 0644},
                                         {"shared/x.so", 0644}}) {
            root.Write(name, "ELF");
            ::chmod(root.File(name).c_str(), static_cast<mode_t>(mode));
        }
        Link("open/x.so", "to-open");
        Link("../ok.so", "open/to-ok");
        Link("../ok.so", "safe/up");
        Link(root.File("safe"), "abs");
        Link("loop-b", "loop-a");
        Link("loop-a", "loop-b");
        Link("/tmp", "to-tmp");
    }

    void Link(const std::string& target, const std::string& name) const {
        std::filesystem::create_symlink(target, root.File(name));
    }

    // The check's verdict: "" when accepted, else its message.
    static std::string Verdict(const std::string& path) {
        const auto status = CheckOnlyAdministratorCanChange(path);
        return status.ok() ? "" : status.failure().description;
    }
};

TEST_F(TrustedPathTest, RefusesAPathWhoseFileOrAnyFolderAboveItOthersMayChange) {
    const struct {
        std::string path;
        std::string offender;  ///< the part the message names; empty when the path is accepted
    } cases[] = {
        {root.File("ok.so"), ""},
        {root.File("safe/x.so"), ""},
        {root.File("safe"), ""},
        {root.File("safe/missing.so"), ""},   // only the folder's owner can create it
        {root.File("gone/deeper/x.so"), ""},  // likewise, a folder further up
        {root.File("./safe/../ok.so"), ""},
        {root.File("safe/up"), ""},   // a relative link with ".." to a safe file
        {root.File("abs/x.so"), ""},  // an absolute link to a safe folder
        {root.File("group.so"), root.File("group.so")},
        {root.File("others.so"), root.File("others.so")},
        {root.File("open/x.so"), root.File("open")},
        {root.File("open/missing.so"), root.File("open")},  // anybody may put it there
        {root.File("sticky/x.so"), root.File("sticky")},    // sticky keeps nobody from adding files
        {root.File("shared/x.so"), root.File("shared")},
        {root.File("to-open"), root.File("open")},     // where the link leads
        {root.File("open/to-ok"), root.File("open")},  // where the link lies
        {root.File("to-tmp/x.so"), "/tmp"},
        {"/tmp/tesvo_cc.so", "/tmp"},
        {root.File("loop-a"), root.File("loop-a")},
        {"relative/tesvo_cc.so", "relative/tesvo_cc.so"},
    };
    for (const auto& c : cases) {
        const std::string verdict = Verdict(c.path);
        if (c.offender.empty()) {
            EXPECT_EQ(verdict, "") << c.path;
        } else {
            EXPECT_NE(verdict.find("“" + c.offender + "”"), std::string::npos) << c.path << ": " << verdict;
        }
    }
}

TEST_F(TrustedPathTest, AcceptsRootsFilesAndTheRunningUsersOwnButNoOtherUsers) {
    if (!testing_support::CanActAsAnotherUser()) {
        GTEST_SKIP() << "needs the superuser to give files to other users";
    }
    const uid_t nobody = testing_support::NobodyUid();
    const uid_t stranger = nobody - 1;
    for (const auto& [name, owner] : {std::pair{"nobodys.so", nobody}, {"strangers.so", stranger}}) {
        root.Write(name, "ELF");
        ASSERT_EQ(::chown(root.File(name).c_str(), owner, static_cast<gid_t>(-1)), 0);
    }
    std::filesystem::create_directory(root.File("nobodys"));
    ASSERT_EQ(::chown(root.File("nobodys").c_str(), nobody, static_cast<gid_t>(-1)), 0);

    // The superuser trusts nobody else, not even with a file in a folder of its own.
    EXPECT_NE(Verdict(root.File("nobodys.so")).find("uid " + std::to_string(nobody)), std::string::npos);
    EXPECT_NE(Verdict(root.File("nobodys/x.so")).find(root.File("nobodys")), std::string::npos);
    // Another user trusts root and itself.
    EXPECT_EQ(testing_support::RunAsNobody([&] {
                  return Verdict(root.File("ok.so")).empty() && Verdict(root.File("nobodys.so")).empty() &&
                                 Verdict(root.File("nobodys/x.so")).empty() &&
                                 Verdict(root.File("strangers.so")).find(root.File("strangers.so")) !=
                                     std::string::npos
                             ? 0
                             : 1;
              }),
              0);
}

}  // namespace
