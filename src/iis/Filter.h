#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Failure.h"

namespace platform {
class Metabase;
}

// The defense filter's registration in the web server's metabase: its name in the comma-separated
// FilterLoadOrder of W3SVC/Filters, and an IIsFilter object of its own below the list. Entries
// match character for character: no blanks are trimmed, no letter case is folded.
namespace iis {

/// The load order with one comma added at each end that lacks one ("," for the empty text).
std::string SearchForm(std::string_view loadOrder);

/// True when `name` is an entry of the load order.
bool LoadOrderContains(std::string_view loadOrder, std::string_view name);

/// True when the filter's name is in the load order; a store that cannot be read counts as not.
/// The component path is not looked at.
bool IsFilterRegistered(platform::Metabase& metabase, std::string_view name, std::string_view componentPath);

/// Adds the name to the load order and writes the filter object (path, description, enabled).
/// True when it did so; false when it changed nothing, because the component file is missing or
/// the name is listed already. A failure to commit the load order is returned, and nothing more is
/// written; other failures before the filter object is written are passed over; a failure to
/// create, fill or commit the object is returned (the name is listed by then).
common::Result<bool> InstallFilter(platform::Metabase& metabase, std::string_view name,
                                   const std::string& componentPath);

struct UninstallOutcome {
    /// A load order without the name was written (also when its commit then failed).
    bool changed = false;
    /// The last failure after the name was found, for the "ApiUnloadFilter:" message.
    std::optional<common::Failure> failure;
};

/// Removes the name from the load order; the filter object stays. The component path is not
/// looked at.
UninstallOutcome UninstallFilter(platform::Metabase& metabase, std::string_view name,
                                 std::string_view componentPath);

}  // namespace iis
