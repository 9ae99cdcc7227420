#pragma once

namespace platform {
class Dialogs;
class Metabase;
class Shell;
}  // namespace platform

namespace iis {

/// Recycles every application pool in the store's order, so that the filter is loaded again and
/// reads its settings; the window system runs between pools. A pool that fails does not stop the
/// others. On any failure shows "应用错误：" with the last failure's description and returns false.
bool RecycleAppPools(platform::Metabase& metabase, platform::Shell& shell, platform::Dialogs& dialogs);

}  // namespace iis
