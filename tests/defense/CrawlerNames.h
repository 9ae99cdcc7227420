#pragma once

// What the crawler tests of every web server share: the server runs in a mount namespace of its
// own, where its own hosts file, resolver configuration and name service switch are bound over the
// machine's, so that a test decides what the system resolver answers and nothing of the machine
// changes.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace testing_support {

// The resolver of the server's namespace: a loopback address of this test process's own, where
// nothing listens (queries are refused at once) or, in the test of a silent resolver, a socket
// takes the queries and never answers.
inline std::string NameServer() {
    const auto pid = static_cast<unsigned>(::getpid());
    return "127.53." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string(pid & 0xff);
}

inline constexpr const char* kBaiduspider = "User-Agent: Mozilla/5.0 (compatible; Baiduspider/2.0)\r\n";
inline constexpr const char* kExampleBot = "User-Agent: ExampleBot/1.0\r\n";

inline bool CanUseMountNamespaces() {
    return ::geteuid() == 0 &&
           std::system("unshare --mount --propagation private -- true >/dev/null 2>&1") == 0;
}

// The machine's name service switch with the hosts line set: the hosts file, then DNS.
inline std::string NameServiceSwitch() {
    std::ifstream in("/etc/nsswitch.conf");
    std::string text = "hosts: files dns\n";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("hosts:")) {
            text += line + "\n";
        }
    }
    return text;
}

/// The name files of a server's namespace, `hosts` its hosts file's lines beside localhost.
class PrivateNames {
public:
    explicit PrivateNames(const std::string& hosts) {
        names_.Write("hosts", "127.0.0.1 localhost\n" + hosts);
        names_.Write("resolv.conf", "nameserver " + NameServer() + "\n");
        names_.Write("nsswitch.conf", NameServiceSwitch());
        for (const char* file : {"hosts", "resolv.conf", "nsswitch.conf"}) {
            ::chmod(names_.File(file).c_str(), 0644);
        }
    }

    /// The command that runs the server's own command line in a namespace with these files.
    std::vector<std::string> Launcher() const {
        return {"unshare",
                "--mount",
                "--propagation",
                "private",
                "--",
                "/bin/sh",
                "-c",
                "mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/resolv.conf && "
                "mount --bind \"$3\" /etc/nsswitch.conf && shift 3 && exec \"$@\"",
                "sh",
                names_.File("hosts"),
                names_.File("resolv.conf"),
                names_.File("nsswitch.conf")};
    }

private:
    TempFolder names_{"crawler-names"};
};

}  // namespace testing_support
