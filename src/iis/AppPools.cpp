/*
 * Recycles each application pool found under the pools path and lets the window system run before,
 * between and after pools; it shows only the last failure.
 */
#include "iis/AppPools.h"

#include <optional>

#include "iis/IisTexts.h"
#include "platform/Dialogs.h"
#include "platform/Metabase.h"
#include "platform/Shell.h"

namespace iis {

bool RecycleAppPools(platform::Metabase& metabase, platform::Shell& shell, platform::Dialogs& dialogs) {
    // A bind or listing failure means no pool is touched. Among the pools, a later failure
    // overwrites an earlier one.
    std::optional<common::Failure> last;
    shell.Yield();
    if (auto pools = metabase.Bind(texts::AppPoolsPath); !pools) {
        last = pools.failure();
    } else if (auto children = pools.value()->Children(); !children) {
        last = children.failure();
    } else {
        for (const auto& pool : children.value()) {
            shell.Yield();
            if (auto recycled = pool->Recycle(); !recycled) {
                last = recycled.failure();
            }
        }
    }
    shell.Yield();
    if (!last) {
        return true;
    }
    dialogs.Show(std::string(texts::ApplyErrorPrefix) + last->description, platform::MessageIcon::Warning,
                 platform::MessageButtons::Ok);
    return false;
}

}  // namespace iis
