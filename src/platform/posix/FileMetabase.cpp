#include "platform/posix/FileMetabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/Environment.h"
#include "common/Text.h"
#include "platform/FileWrite.h"
#include "platform/PlatformTexts.h"
#include "platform/posix/ApacheInclude.h"
#include "platform/posix/MetabaseMerge.h"
#include "platform/posix/WebServerControl.h"

namespace platform::posix {
namespace {

using common::Failure;
using common::Result;
using common::Status;
using Property = MetabaseDocument::Property;

constexpr std::string_view kDefaultFileName = "metabase.txt";

// The store's text as a document; a store that cannot be parsed is named and left as it is.
Result<MetabaseDocument> ParseStore(const std::string& storePath, std::string_view bytes) {
    auto doc = MetabaseDocument::Parse(bytes);
    if (!doc) {
        return Failure{texts::MetabaseFile + texts::Quoted(storePath) + texts::CannotBeParsed +
                       doc.failure().description + texts::FileLeftAsItWas};
    }
    return doc;
}
// Bind accepts only paths that begin with this scheme, compared ignoring ASCII case, followed by
// the host name.
constexpr std::string_view kScheme = "IIS://";
constexpr std::string_view kLocalHost = "localhost";
constexpr std::string_view kAppPools = "W3SVC/AppPools";
// Holds an object's class: Create stages it and GetObject checks it.
constexpr std::string_view kClassProperty = "KeyType";
constexpr std::string_view kStateProperty = "AppPoolState";
constexpr std::string_view kReloadProperty = "ReloadCommand";
// The time limit handed to RunCommandToEnd for each pool's reload command.
constexpr auto kReloadWait = std::chrono::seconds(10);

// The message reads what, then the quoted path, then a colon and the system's text for errno.
Failure ErrnoFailure(std::string_view what, const std::string& path, int error) {
    return Failure{std::string(what) + texts::Quoted(path) + texts::Colon + std::strerror(error)};
}

// "W3SVC/AppPools/Default" gives "W3SVC/AppPools"; a path with no '/' gives an empty string.
std::string ParentOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string{} : std::string(path.substr(0, slash));
}

// Properties whose value is a comma-separated list that several writers may edit at once.
bool IsListProperty(std::string_view name) {
    return common::EqualsIgnoringAsciiCase(name, "FilterLoadOrder");
}

// Commit gives up after this many restarts caused by the file changing between its read and its
// replacement.
constexpr int kCommitAttempts = 5;

// The filter list and its filters: what the web server's include is made from.
bool IsFilterRegistration(std::string_view objectPath) {
    constexpr std::string_view kFilters = "W3SVC/Filters";
    // "W3SVC/Filters" and any path below it, such as "w3svc/filters/Auth", match;
    // "W3SVC/FiltersOld" does not, because the character after the prefix must be '/'.
    return common::EqualsIgnoringAsciiCase(objectPath, kFilters) ||
           (objectPath.size() > kFilters.size() && objectPath[kFilters.size()] == '/' &&
            common::EqualsIgnoringAsciiCase(objectPath.substr(0, kFilters.size()), kFilters));
}

// Writes the registration's projection on Apache. The store is committed already, so a failure
// says so.
Status UpdateApacheInclude(const MetabaseDocument& doc, const std::string& programFolder) {
    // The include is rebuilt from the whole document, not only from the object that changed.
    const ApacheInclude include = BuildApacheInclude(doc, programFolder);
    if (auto written = WriteApacheInclude(include.path, include.text); !written) {
        return Failure{texts::IncludeNotUpdated + written.failure().description};
    }
    // nginx's pair beside it, for a server that runs nginx instead.
    const NginxIncludes nginx = BuildNginxIncludes(doc, programFolder);
    // Both nginx files go through the same writer as the Apache include, and the first failure
    // stops the loop, so a later file may be left unwritten.
    for (const auto& [path, text] :
         {std::pair{&nginx.mainPath, &nginx.mainText}, std::pair{&nginx.httpPath, &nginx.httpText}}) {
        if (auto written = WriteApacheInclude(*path, *text); !written) {
            return Failure{texts::IncludeNotUpdated + written.failure().description};
        }
    }
    // Problems are reported only after all three files are on disk, joined with semicolons, so
    // this failure comes back even though the includes were written.
    if (!include.problems.empty()) {
        std::string list;
        for (const std::string& problem : include.problems) {
            list += (list.empty() ? "" : texts::Semicolon) + problem;
        }
        return Failure{texts::IncludeLeftOutOpen + texts::Quoted(include.path) +
                       texts::IncludeLeftOutFilters + list + texts::FullStop};
    }
    return {};
}

// A view of one object: properties_ is the snapshot as last read or committed, changes_ holds
// staged edits not yet written, and isNew_ marks an object that Create made and the file does not
// hold yet.
class FileMetabaseObject : public MetabaseObject {
public:
    FileMetabaseObject(FileMetabase& store, std::string path, std::vector<Property> properties, bool isNew)
        : store_(store), path_(std::move(path)), properties_(std::move(properties)), isNew_(isNew) {}

    // "W3SVC/AppPools/Default" gives "Default"; with no '/', rfind returns npos, npos + 1 wraps to
    // 0, and the whole path comes back.
    std::string Name() const override { return path_.substr(path_.rfind('/') + 1); }

    Result<std::string> Get(std::string_view property) const override {
        // A staged change wins over the snapshot, so Get shows what SetInfo would write.
        for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
            if (common::EqualsIgnoringAsciiCase(it->name, property)) {
                return it->value;
            }
        }
        return MetabaseDocument::ValueOf(properties_, property);
    }

    Status Put(std::string_view property, std::string_view value) override {
        if (!MetabaseDocument::IsValidPropertyName(property)) {
            return Failure{texts::PropertyName + texts::Quoted(property) + texts::IsInvalid};
        }
        // A name that differs only in case overwrites the earlier change, which keeps its first
        // spelling.
        for (Property& change : changes_) {
            if (common::EqualsIgnoringAsciiCase(change.name, property)) {
                change.value = std::string(value);
                return {};
            }
        }
        changes_.push_back({std::string(property), std::string(value)});
        return {};
    }

    Status PutFlag(std::string_view property, bool value) override {
        // Flags are stored as the text TRUE or FALSE.
        return Put(property, std::string_view(value ? "TRUE" : "FALSE"));
    }

    Status SetInfo() override {
        // With nothing staged there is nothing to write, unless the object is new and must be
        // added to the file.
        if (changes_.empty() && !isNew_) {
            return {};
        }
        std::vector<FileMetabase::Change> changes;
        for (const Property& change : changes_) {
            // Each change carries the value it had in this object's snapshot, the base that
            // Commit's three-way merge of list properties needs.
            changes.push_back(
                {change.name, change.value, MetabaseDocument::ValueOf(properties_, change.name)});
        }
        // Commit returns the values it actually stored, which for a list property may be a merge
        // and not the value that was put.
        auto stored = store_.Commit(path_, isNew_, changes);
        if (!stored) {
            return stored.failure();
        }
        // Stored values are folded back into the snapshot so that Get and the next SetInfo's merge
        // base match the file; every name that matches ignoring case is updated.
        for (const Property& change : *stored) {
            bool found = false;
            for (Property& p : properties_) {
                if (common::EqualsIgnoringAsciiCase(p.name, change.name)) {
                    p.value = change.value;
                    found = true;
                }
            }
            if (!found) {
                properties_.push_back(change);
            }
        }
        changes_.clear();
        // The object now exists in the file, so later commits must not add it again.
        isNew_ = false;
        return {};
    }

    Result<std::unique_ptr<MetabaseObject>> GetObject(std::string_view className,
                                                      std::string_view name) override {
        const std::string path = ChildPath(name);
        // The name must be a single path segment; a name with '/' would reach a deeper object past
        // this one.
        if (!MetabaseDocument::IsValidPath(path) || name.find('/') != std::string_view::npos) {
            return Failure{texts::ObjectName + texts::Quoted(name) + texts::IsInvalid};
        }
        // The store is read again, so a child that another writer added since this object was read
        // is found.
        auto doc = store_.Load();
        if (!doc) {
            return doc.failure();
        }
        if (!(*doc)->HasObject(path)) {
            return Failure{texts::NoSuchObject + texts::Quoted(path) + texts::FullStop};
        }
        auto properties = (*doc)->Properties(path);
        const std::string actual = MetabaseDocument::ValueOf(properties, kClassProperty);
        // An object without a KeyType passes whatever class is asked for; the comparison ignores
        // case.
        if (!actual.empty() && !common::EqualsIgnoringAsciiCase(actual, className)) {
            return Failure{texts::Object + texts::Quoted(path) + texts::ObjectClassIs + actual +
                           texts::ObjectClassIsNot + std::string(className) + texts::FullStop};
        }
        return std::unique_ptr<MetabaseObject>(
            std::make_unique<FileMetabaseObject>(store_, path, std::move(properties), false));
    }

    Result<std::unique_ptr<MetabaseObject>> Create(std::string_view className,
                                                   std::string_view name) override {
        const std::string path = ChildPath(name);
        if (!MetabaseDocument::IsValidPath(path) || name.find('/') != std::string_view::npos ||
            !MetabaseDocument::IsValidPropertyName(className)) {
            return Failure{texts::CannotCreateObject + texts::Quoted(name) + texts::InvalidNameOrClass};
        }
        auto doc = store_.Load();
        if (!doc) {
            return doc.failure();
        }
        // The object is added to the file only by the first SetInfo; until then it lives only in
        // this view.
        if ((*doc)->HasObject(path)) {
            return Failure{texts::Object + texts::Quoted(path) + texts::ExistsAlready};
        }
        auto child = std::make_unique<FileMetabaseObject>(store_, path, std::vector<Property>{}, true);
        (void)child->Put(kClassProperty, className);
        return std::unique_ptr<MetabaseObject>(std::move(child));
    }

    Result<std::vector<std::unique_ptr<MetabaseObject>>> Children() override {
        auto doc = store_.Load();
        if (!doc) {
            return doc.failure();
        }
        std::vector<std::unique_ptr<MetabaseObject>> children;
        // Every child's snapshot comes from the same loaded document.
        for (const std::string& path : (*doc)->Children(path_)) {
            children.push_back(
                std::make_unique<FileMetabaseObject>(store_, path, (*doc)->Properties(path), false));
        }
        return children;
    }

    Status Recycle() override { return store_.Recycle(path_); }

private:
    std::string ChildPath(std::string_view name) const { return path_ + "/" + std::string(name); }

    // A reference, not ownership: every object must be dropped before the FileMetabase it came
    // from.
    FileMetabase& store_;
    std::string path_;
    std::vector<Property> properties_;
    std::vector<Property> changes_;
    bool isNew_;
};

}  // namespace

FileMetabase::FileMetabase(std::string storePath, std::string programFolder)
    : storePath_(std::move(storePath)), programFolder_(std::move(programFolder)) {}

// A non-empty TESVO_METABASE wins; otherwise the program folder "/opt/x" gives
// "/opt/x/metabase.txt".
std::string FileMetabase::DefaultLocation(const std::string& programFolder) {
    if (auto configured = common::EnvironmentValue("TESVO_METABASE")) {
        return std::move(*configured);
    }
    return (std::filesystem::path(programFolder) / kDefaultFileName).string();
}

// Returns a shared pointer to a const document, so a caller may keep an older document while the
// cache moves on.
Result<FileMetabase::Document> FileMetabase::Load() {
    // A file that has not changed since the last parse is not parsed again: recycling many pools
    // reads the store once per pool.
    if (cached_ && cachedIdentity_ && IdentityOf(storePath_) == cachedIdentity_) {
        return cached_;
    }
    auto snapshot = ReadStoreFile(storePath_, ReadStamp(storePath_));
    if (!snapshot) {
        return snapshot.failure();
    }
    auto doc = ParseStore(storePath_, snapshot->bytes);
    if (!doc) {
        return doc.failure();
    }
    // Document and identity are replaced together, so the cache never pairs a document with
    // another file's identity.
    cached_ = std::make_shared<const MetabaseDocument>(std::move(doc).value());
    cachedIdentity_ = snapshot->identity;
    return cached_;
}

Result<std::unique_ptr<MetabaseObject>> FileMetabase::Bind(std::string_view path) {
    const std::string shown(path);
    if (path.size() < kScheme.size() ||
        !common::EqualsIgnoringAsciiCase(path.substr(0, kScheme.size()), kScheme)) {
        return Failure{texts::MetabasePath + texts::Quoted(shown) + texts::IsInvalid};
    }
    path.remove_prefix(kScheme.size());
    const std::size_t slash = path.find('/');
    // With no '/' after the host, substr takes the rest of the text and the object path stays
    // empty.
    const std::string_view host = path.substr(0, slash);
    if (!common::EqualsIgnoringAsciiCase(host, kLocalHost)) {
        return Failure{texts::CannotConnectToComputer + texts::Quoted(host) + texts::OnlyThisComputer};
    }
    std::string objectPath =
        slash == std::string_view::npos ? std::string{} : std::string(path.substr(slash + 1));
    while (!objectPath.empty() && objectPath.back() == '/') {
        objectPath.pop_back();
    }
    auto doc = Load();
    if (!doc) {
        return doc.failure();
    }
    if (!MetabaseDocument::IsValidPath(objectPath) || !(*doc)->HasObject(objectPath)) {
        return Failure{texts::NoSuchObject + texts::Quoted(shown) + texts::FullStop};
    }
    // The path as the file spells it, so that children and commits name the same object.
    for (const std::string& sibling : (*doc)->Children(ParentOf(objectPath))) {
        if (common::EqualsIgnoringAsciiCase(sibling, objectPath)) {
            objectPath = sibling;
        }
    }
    auto properties = (*doc)->Properties(objectPath);
    return std::unique_ptr<MetabaseObject>(
        std::make_unique<FileMetabaseObject>(*this, objectPath, std::move(properties), false));
}

// Each pass locks, reads, parses, checks that the file is writable, applies the changes, checks
// that the file was not changed meanwhile, replaces it, refreshes the cache and, for filter
// objects, rewrites the includes.
Result<std::vector<Property>> FileMetabase::Commit(const std::string& objectPath, bool create,
                                                   const std::vector<Change>& changes) {
    // A store reached through a link is locked and changed where it really lies.
    std::error_code ec;
    // canonical resolves links; if it fails, for example because the file is missing, the path as
    // given is used.
    std::string target = std::filesystem::canonical(storePath_, ec).string();
    if (ec) {
        target = storePath_;
    }
    // The deadline only limits the waits for a file being written in place; restarts after a
    // change are limited by kCommitAttempts instead.
    const auto giveUp = std::chrono::steady_clock::now() + kStoreChangingGiveUp;
    int attempts = 0;
    for (;;) {
        // A new lock is built on each pass of the loop.
        MetabaseLock lock(target);
        if (auto locked = lock.Acquire(); !locked) {
            return locked.failure();
        }
        auto look = LookAtStoreFile(target, lock.Stamp());
        if (!look) {
            return look.failure();
        }
        // No snapshot means the file is being written in place; look gives the time to wait before
        // trying again.
        if (!look->snapshot) {
            // A store being written in place is waited for with the lock let go: another console's
            // commit must not time out behind an editor.
            lock.Release();
            if (std::chrono::steady_clock::now() >= giveUp) {
                return Failure{texts::MetabaseFile + texts::Quoted(storePath_) + texts::BeingChangedTryLater};
            }
            std::this_thread::sleep_for(look->retryAfter);
            continue;
        }
        const StoreSnapshot& snapshot = *look->snapshot;
        auto doc = ParseStore(storePath_, snapshot.bytes);
        if (!doc) {
            return doc.failure();
        }
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0) {
            return ErrnoFailure(texts::CannotReadMetabase, storePath_, errno);
        }
        // The file is refused when no write bit is set for owner, group or others, or when this
        // process may not write it.
        if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
            return Failure{texts::MetabaseFile + texts::Quoted(storePath_) + texts::ReadOnlyNotSaved};
        }
        // For an existing object, one that another writer removed since it was read fails here and
        // nothing is saved.
        if (create) {
            doc.value().AddObject(objectPath);
        } else if (!doc->HasObject(objectPath)) {
            return Failure{texts::Object + texts::Quoted(objectPath) + texts::GoneNotSaved};
        }
        // Each property is changed against the file as it is now, under the lock.
        const auto current = doc->Properties(objectPath);
        std::vector<Property> stored;
        for (const Change& change : changes) {
            std::string value = change.value;
            // A list property is merged from three values: the base this object read, the value it
            // put, and the value now in the file.
            if (IsListProperty(change.name)) {
                value = MergeCommaList(change.base, change.value,
                                       MetabaseDocument::ValueOf(current, change.name));
            }
            doc.value().SetProperty(objectPath, change.name, value);
            // stored records the value written, the merged one for a list, so SetInfo can update
            // its snapshot.
            stored.push_back({change.name, std::move(value)});
        }
        // A writer that changed the file since it was read (in place, without the lock) would lose
        // its edit to the replacement: read it again and start over.
        if (IdentityOf(target) != snapshot.identity) {
            // Only these restarts count; the waits for a file written in place do not.
            if (++attempts == kCommitAttempts) {
                return Failure{texts::MetabaseFile + texts::Quoted(storePath_) + texts::KeptChangingNotSaved};
            }
            continue;
        }
        // On a failed write the cache and the lock stamp are left as they were.
        if (auto written = ReplaceFileContents(target, doc->Text()); !written) {
            return Failure{texts::CannotWriteMetabase + texts::Quoted(storePath_) + texts::Colon +
                           written.failure().description};
        }
        // When the new identity cannot be read, the cache is not refreshed, and the next Load
        // reads the file again.
        if (const auto identity = IdentityOf(target)) {
            lock.SetStamp(*identity);
            // The next read finds the file this commit wrote: it need not be read and parsed again.
            cached_ = std::make_shared<const MetabaseDocument>(*doc);
            cachedIdentity_ = *identity;
        }
        // Only filter objects feed the includes; the store is already saved, so a failure here
        // reports includes out of step with a committed store.
        if (IsFilterRegistration(objectPath)) {
            // Still under the lock, so two commits never write the include at once.
            if (auto projected = UpdateApacheInclude(*doc, programFolder_); !projected) {
                return projected.failure();
            }
        }
        return stored;
    }
}

Status FileMetabase::Recycle(const std::string& objectPath) {
    // Only direct children of W3SVC/AppPools count: "W3SVC/AppPools/Default" passes,
    // "W3SVC/AppPools/Default/x" does not.
    if (!common::EqualsIgnoringAsciiCase(ParentOf(objectPath), kAppPools)) {
        return Failure{texts::Object + texts::Quoted(objectPath) + texts::NotAnAppPool};
    }
    auto doc = Load();
    if (!doc) {
        return doc.failure();
    }
    if (!(*doc)->HasObject(objectPath)) {
        return Failure{texts::AppPool + texts::Quoted(objectPath) + texts::GoneFromMetabase};
    }
    const auto properties = (*doc)->Properties(objectPath);
    const std::string name = objectPath.substr(objectPath.rfind('/') + 1);
    const std::string state = MetabaseDocument::ValueOf(properties, kStateProperty);
    // Stopped or "4" refuses; an empty state, Started or "2" goes on; any other value is refused
    // as unknown.
    if (common::EqualsIgnoringAsciiCase(state, "Stopped") || state == "4") {
        return Failure{texts::AppPool + texts::Quoted(name) + texts::AppPoolStopped};
    }
    if (!state.empty() && !common::EqualsIgnoringAsciiCase(state, "Started") && state != "2") {
        return Failure{texts::AppPool + texts::Quoted(name) + texts::StateOf + texts::Quoted(state) +
                       texts::StateUnknownNoRecycle};
    }
    if (const std::string command = MetabaseDocument::ValueOf(properties, kReloadProperty);
        !command.empty()) {
        // Apache refuses a reload into a configuration it cannot read, and stops serving for
        // some: test it first, and show its own words.
        const std::string configTest =
            MetabaseDocument::ValueOf((*doc)->Properties("W3SVC"), kConfigTestCommandProperty);
        if (auto tested = TestWebServerConfiguration(configTest, programFolder_); !tested) {
            return tested;
        }
        if (auto reloaded = RunCommandToEnd(texts::AppPool + texts::Quoted(name) + texts::ReloadCommandOf,
                                            command, programFolder_, kReloadWait);
            !reloaded) {
            return reloaded.failure();
        }
    } else {
        // A pool without a command reloads nothing here; when no pool has one, applying does
        // nothing at all, and the user must hear why.
        if (reloadCommandsOf_ != *doc) {
            // Once per state of the file, not once per pool: recycling many pools stays linear.
            reloadCommandsOf_ = *doc;
            anyReloadCommand_ = false;
            for (const std::string& pool : (*doc)->Children(kAppPools)) {
                anyReloadCommand_ =
                    anyReloadCommand_ ||
                    !MetabaseDocument::ValueOf((*doc)->Properties(pool), kReloadProperty).empty();
            }
        }
        if (!anyReloadCommand_) {
            return Failure{texts::NoReloadCommand};
        }
    }
    // Counted only after success; the key is lowercased, so spellings that differ only in case
    // share one count.
    ++recycles_[common::LowerAscii(objectPath)];
    return {};
}

int FileMetabase::RecycleCount(std::string_view objectPath) const {
    const auto it = recycles_.find(common::LowerAscii(objectPath));
    // A pool that was never recycled counts zero.
    return it == recycles_.end() ? 0 : it->second;
}

}  // namespace platform::posix

namespace platform {

// The store lies in the default location, and the program folder is passed on for the includes and
// the commands run in Recycle.
std::unique_ptr<Metabase> OpenMetabase(const std::string& programFolder) {
    return std::make_unique<posix::FileMetabase>(posix::FileMetabase::DefaultLocation(programFolder),
                                                 programFolder);
}

}  // namespace platform
