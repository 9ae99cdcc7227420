#include "defense/apache/ProxyConfigCheck.h"

#include <string>
#include <vector>

#include "common/Text.h"
#include "defense/apache/ModuleTexts.h"
#include "http_config.h"
#include "http_log.h"

APLOG_USE_MODULE(tesvo_cc);

namespace defense::apache {
namespace {

struct Scope {
    const char* header = nullptr;  ///< the RemoteIPHeader's argument
    bool hasProxies = false;       ///< a RemoteIPTrustedProxy/InternalProxy(List) line
};

bool Is(const ap_directive_t* d, const char* name) {
    return d->directive != nullptr && common::EqualsIgnoringAsciiCase(d->directive, name);
}

// Reads a scope's directives, into the sections that do not open a scope of their own
// (<IfModule>, <IfDefine>, ...); virtual hosts are collected for their own check.
void Read(const ap_directive_t* first, Scope& scope, std::vector<const ap_directive_t*>* hosts) {
    for (const ap_directive_t* d = first; d != nullptr; d = d->next) {
        if (Is(d, "<VirtualHost")) {
            if (hosts != nullptr) {
                hosts->push_back(d);
            }
        } else if (Is(d, "RemoteIPHeader")) {
            scope.header = d->args;
        } else if (Is(d, "RemoteIPTrustedProxy") || Is(d, "RemoteIPInternalProxy") ||
                   Is(d, "RemoteIPTrustedProxyList") || Is(d, "RemoteIPInternalProxyList")) {
            scope.hasProxies = true;
        } else if (d->first_child != nullptr) {
            Read(d->first_child, scope, hosts);
        }
    }
}

}  // namespace

void WarnAboutUntrustedAddressHeaders(server_rec* server) {
    Scope main;
    std::vector<const ap_directive_t*> hosts;
    Read(ap_conftree, main, &hosts);
    if (main.header != nullptr && !main.hasProxies) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server, texts::kTrustsEveryPeer, main.header, "");
    }
    // A virtual host inherits the main server's header and proxies where it names none.
    for (const ap_directive_t* host : hosts) {
        Scope own;
        Read(host->first_child, own, nullptr);
        const char* header = own.header != nullptr ? own.header : main.header;
        if (header != nullptr && !own.hasProxies && !main.hasProxies) {
            const std::string where = std::string(" in <VirtualHost ") + (host->args ? host->args : "") + ">";
            ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server, texts::kTrustsEveryPeer, header,
                         where.c_str());
        }
    }
}

}  // namespace defense::apache
