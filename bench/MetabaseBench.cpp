// Times the metabase store on large files: one commit to a store of 32,000 objects (about 2.6 MB),
// one commit to an object of 30,000 properties, and recycling 2,000 pools. Run by hand:
//   metabase_bench [FOLDER]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "iis/AppPools.h"
#include "platform/Dialogs.h"
#include "platform/Metabase.h"
#include "platform/Shell.h"
#include "platform/posix/FileMetabase.h"
#include "support/FakeShell.h"

namespace {

using Clock = std::chrono::steady_clock;

// Written, then left alone long enough that the store reads it at once (a store that was changed
// a moment ago is read only once it has been quiet).
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

std::string ManyObjects(int count) {
    std::string text = "[W3SVC]\n[W3SVC/Filters]\nFilterLoadOrder = \"\"\n";
    for (int i = 0; i < count; ++i) {
        text += "[W3SVC/Sites/Site" + std::to_string(i) + "]\nKeyType = \"IIsWebServer\"\n" +
                "ServerComment = \"site " + std::to_string(i) + "\"\n";
    }
    return text;
}

std::string ManyProperties(int count) {
    std::string text = "[W3SVC/Filters]\nFilterLoadOrder = \"\"\n";
    for (int i = 0; i < count; ++i) {
        text += "Property" + std::to_string(i) + " = \"value " + std::to_string(i) + "\"\n";
    }
    return text;
}

std::string ManyPools(int count) {
    std::string text = "[W3SVC/AppPools]\n";
    for (int i = 0; i < count; ++i) {
        text += "[W3SVC/AppPools/Pool" + std::to_string(i) + "]\nKeyType = \"IIsApplicationPool\"\n" +
                "AppPoolState = \"Started\"\n";
        if (i == 0) {
            text += "ReloadCommand = true\n";  // one command: the web server reloads once
        }
    }
    return text;
}

double CommitSeconds(const std::string& store, const std::string& folder) {
    platform::posix::FileMetabase metabase(store, folder);
    const auto start = Clock::now();
    auto filters = metabase.Bind("IIS://LocalHost/W3SVC/Filters");
    if (!filters || !filters.value()->Put("FilterLoadOrder", "tesvo_cc") || !filters.value()->SetInfo()) {
        std::fprintf(stderr, "commit failed\n");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class SilentDialogs : public platform::Dialogs {
public:
    platform::MessageAnswer Show(const std::string& text, platform::MessageIcon, platform::MessageButtons,
                                 const std::string&) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return platform::MessageAnswer::Ok;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string folder =
        argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "tesvo_metabase_bench").string();
    std::filesystem::create_directories(folder);
    const std::string store = folder + "/metabase.txt";

    const std::string objects = ManyObjects(32000);
    WriteFile(store, objects);
    std::printf("commit, 32,000 objects (%.1f MB): %.3f s\n", static_cast<double>(objects.size()) / 1e6,
                CommitSeconds(store, folder));

    WriteFile(store, ManyProperties(30000));
    std::printf("commit, one object of 30,000 properties: %.3f s\n", CommitSeconds(store, folder));

    WriteFile(store, ManyPools(2000));
    {
        platform::posix::FileMetabase metabase(store, folder);
        testing_support::FakeShell shell(folder);
        SilentDialogs dialogs;
        const auto start = Clock::now();
        const bool ok = iis::RecycleAppPools(metabase, shell, dialogs);
        std::printf("recycle 2,000 pools: %.3f s (%s)\n",
                    std::chrono::duration<double>(Clock::now() - start).count(), ok ? "ok" : "failed");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
