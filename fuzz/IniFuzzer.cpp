// Feeds arbitrary bytes to the configuration reader and writer: any file must read without harm,
// and a write must leave every key it did not touch readable with the same value.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/IniReader.h"

namespace {
std::string TempFile() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_ini.XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        return std::string(name);
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = TempFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const config::IniReader ini(path);
    const std::string before = ini.ReadWhiteIpList();
    (void)ini.GetIniValue("System", "Version");
    if (ini.WriteVersion("1.0.2")) {
        if (ini.ReadVersion() != "1.0.2") {
            std::abort();
        }
        // Only the version's line may change; another key that read before reads the same after,
        // unless the written line now shadows it (the same key in the same section).
        if (ini.ReadWhiteIpList() != before) {
            std::abort();
        }
    }
    return 0;
}
