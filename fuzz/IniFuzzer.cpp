// Feeds arbitrary bytes to the configuration reader and writer: any file must read without harm,
// and a write must leave every key it did not touch readable with the same value. Inputs that
// start with a UTF-16 byte-order mark take the UTF-16 path.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/IniReader.h"

namespace {

// A private folder for the file and the writer's temporary files, removed when the run ends. Its
// name lives in a plain array, which is still there when the exit handlers run.
const char* Folder() {
    static char name[] = "/tmp/fuzz_ini.XXXXXX";
    static const bool made = [] {
        if (mkdtemp(name) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(name, ignored);
        });
        return true;
    }();
    (void)made;
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = std::string(Folder()) + "/tesvo_cc.ini";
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
