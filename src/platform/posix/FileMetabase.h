#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Metabase.h"
#include "platform/posix/MetabaseDocument.h"
#include "platform/posix/MetabaseFile.h"

namespace platform::posix {

/// The metabase as a human-readable text file (format: MetabaseDocument). Every read goes to the
/// file (a parse is reused while the file stays the same); every commit re-reads it under a lock,
/// changes only the committed object's lines and replaces the file atomically, so a crash never
/// leaves half a file and another writer's changes to other objects are kept. A file that was
/// changed a moment ago is read only once it has been quiet (kStoreQuietTime, kEmptyStoreQuietTime
/// when empty), and a commit starts over when the file changes before it is replaced, so a hand
/// edit written in place is not taken half-written; a commit waits for such a file with the lock
/// let go, so another writer's commit is not held up past its lock wait. A list property (FilterLoadOrder)
/// that another writer changed since this one read it is merged: both writers' entries are kept. A file that
/// cannot be parsed is reported and never overwritten.
///
/// Application pools are the children of W3SVC/AppPools. `AppPoolState` "Stopped" (or 4) stops a
/// pool; `ReloadCommand` holds the command line (Windows quoting, no shell) that recycling a
/// running pool runs and waits for, at most ten seconds.
class FileMetabase : public Metabase {
public:
    FileMetabase(std::string storePath, std::string programFolder);

    /// The store's file: $TESVO_METABASE when set, else "metabase.txt" in the program folder.
    static std::string DefaultLocation(const std::string& programFolder);

    common::Result<std::unique_ptr<MetabaseObject>> Bind(std::string_view path) override;

    /// How many times this store has recycled the pool at `objectPath` ("W3SVC/AppPools/X").
    int RecycleCount(std::string_view objectPath) const;

    // Used by the store's objects.
    struct Change {
        std::string name;
        std::string value;
        std::string base;  ///< the value the writer read before it changed it
    };
    using Document = std::shared_ptr<const MetabaseDocument>;
    common::Result<Document> Load();
    /// Stores the changes; gives back the values as stored (merged where another writer's list
    /// changes were kept).
    common::Result<std::vector<MetabaseDocument::Property>> Commit(const std::string& objectPath, bool create,
                                                                   const std::vector<Change>& changes);
    common::Status Recycle(const std::string& objectPath);

private:
    std::string storePath_;
    std::string programFolder_;
    std::map<std::string, int> recycles_;
    // The last parse and the file state it came from.
    Document cached_;
    std::optional<FileIdentity> cachedIdentity_;
    // Whether any pool of that parse has a reload command.
    Document reloadCommandsOf_;
    bool anyReloadCommand_ = false;
};

}  // namespace platform::posix
