#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Failure.h"

// The web server's configuration store (the metabase), reached by object paths such as
// "IIS://LocalHost/W3SVC/Filters". Objects carry named text properties; changes are kept in the
// object until it is committed. Every operation returns its failure with a description that can be
// shown to the administrator as it is.
namespace platform {

class MetabaseObject {
public:
    virtual ~MetabaseObject() = default;

    /// The object's name (the last part of its path).
    virtual std::string Name() const = 0;

    /// The property's text, including changes not yet committed; the empty text when the object
    /// has no such property. Property names are matched without regard to letter case.
    virtual common::Result<std::string> Get(std::string_view property) const = 0;

    /// Changes a property in the object only; the store sees it at the next SetInfo.
    virtual common::Status Put(std::string_view property, std::string_view value) = 0;
    /// A truth value, stored as the store's text for true or false. (Not an overload of Put: a
    /// string literal would silently pick the bool one.)
    virtual common::Status PutFlag(std::string_view property, bool value) = 0;

    /// Writes the object's changed properties to the store at once and as a whole: either all of
    /// them are stored or none, and properties of other objects stay as they are in the store.
    /// A created object is stored by its first SetInfo.
    virtual common::Status SetInfo() = 0;

    /// The existing child `name` of class `className`.
    virtual common::Result<std::unique_ptr<MetabaseObject>> GetObject(std::string_view className,
                                                                      std::string_view name) = 0;

    /// A new child `name` of class `className`, stored at its first SetInfo. Fails when the name
    /// cannot name an object or the child exists already.
    virtual common::Result<std::unique_ptr<MetabaseObject>> Create(std::string_view className,
                                                                   std::string_view name) = 0;

    /// The object's children, in the store's order.
    virtual common::Result<std::vector<std::unique_ptr<MetabaseObject>>> Children() = 0;

    /// Recycles an application pool: its worker processes are replaced, so that the filters they
    /// load read their settings again. Fails for a pool that is not running and for any object that
    /// is not an application pool.
    virtual common::Status Recycle() = 0;
};

class Metabase {
public:
    virtual ~Metabase() = default;

    /// The object at `path` ("IIS://LocalHost/W3SVC/Filters"), with its properties as they are in
    /// the store now. Fails when the store cannot be read or holds no such object.
    virtual common::Result<std::unique_ptr<MetabaseObject>> Bind(std::string_view path) = 0;
};

/// The store of this platform for a console whose program folder is `programFolder`.
std::unique_ptr<Metabase> OpenMetabase(const std::string& programFolder);

}  // namespace platform
