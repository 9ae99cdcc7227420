// The table of every key's effect on the wire, shared with the nginx module's suite, against the
// module in a real Apache.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "defense/DefenseCases.h"
#include "defense/apache/ApacheTest.h"
#include "support/ApacheServer.h"
#include "support/TempFolder.h"

namespace {

using namespace testing_support;

using ApacheSharedCases = ApacheTest;

TEST_F(ApacheSharedCases, EveryKeyOnTheWireAsTheTableSays) {
    for (const DefenseCase& c : DefenseCases()) {
        TempFolder program("defense");
        ::chmod(program.Path().c_str(), 0755);
        program.Write("tesvo_cc.ini", DefenseIni(c.keys));
        ::chmod(program.File("tesvo_cc.ini").c_str(), 0644);
        ApacheOptions options;
        options.processes = 2;
        options.modules.push_back(std::string("tesvo_cc_module ") + TESVO_MODULE_FILE);
        options.extraConfig = "TesvoCCConfigFile " + program.File("tesvo_cc.ini") + "\nTesvoCCLogFolder " +
                              program.File("log") + "\nTesvoCCFiguresFile " +
                              program.File("tesvo_cc.figures") + "\nTesvoCCTableSize 5000\n";
        ApacheServer server(options);
        ASSERT_TRUE(server.Running()) << c.what << server.ErrorLog();
        std::filesystem::create_directories(server.Folder().File("htdocs/free"));
        for (const auto& [name, bytes] : DefensePages()) {
            server.Publish(name, bytes);
        }
        RunDefenseCase(c, server.Port());
    }
}

}  // namespace
