#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "common/Text.h"
#include "defense/OperateSupport.h"
#include "support/ApacheServer.h"
#include "support/TempFolder.h"

namespace testing_support {

// A program folder whose settings lock a client on its third request for one page, and a real
// Apache that runs the module over it.
class OperatedServer {
public:
    explicit OperatedServer(const std::string& extraKeys = {}, ApacheOptions options = {}) {
        ::chmod(program_.Path().c_str(), 0755);
        program_.Write("tesvo_cc.ini",
                       "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCWholeTypeFlag=1\r\n"
                       "CCServerPower=2\r\nCCMaxIpHits=100\r\nCCRefuseSeconds=60\r\n" +
                           extraKeys);
        options.modules.push_back(std::string("tesvo_cc_module ") + TESVO_MODULE_FILE);
        options.extraConfig += "TesvoCCConfigFile " + program_.File("tesvo_cc.ini") + "\nTesvoCCLogFolder " +
                               program_.File("log") + "\nTesvoCCFiguresFile " +
                               program_.File("tesvo_cc.figures") + "\nTesvoCCTableSize 5000\n<Location \"" +
                               kMetricsPath +
                               "\">\n    SetHandler tesvo-cc-metrics\n    Require all granted\n</Location>\n";
        server_ = std::make_unique<ApacheServer>(options);
        server_->Publish("a.html", 10);
    }

    ApacheServer& Server() { return *server_; }
    int Port() const { return server_->Port(); }
    const TempFolder& Program() const { return program_; }
    std::string UnbanFolder() const { return program_.File("unban"); }

    /// The list once it is fresh and `ready` holds for it (at most 5 s).
    formats::LockedList ListWhen(const std::function<bool(const formats::LockedList&)>& ready) const {
        return LockedListWhen(program_.File("tesvo_cc.locked"), ready);
    }

    std::string Log() const {
        return program_.Exists("log/tesvo_cc.log") ? common::Cp936ToUtf8(program_.Read("log/tesvo_cc.log"))
                                                   : "";
    }

private:
    TempFolder program_{"operate"};
    std::unique_ptr<ApacheServer> server_;
};

}  // namespace testing_support
