#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

/// A comma-separated list property (FilterLoadOrder) that another writer changed between this
/// writer's read and its commit: `base` is what this writer read, `mine` what it wants, `theirs`
/// what the store holds now. The result is `theirs` with this writer's own edits applied: the
/// entries it removed from `base` are removed (first occurrences, as often as it removed them)
/// and the entries it added are appended in its order unless `theirs` holds them already.
/// Entries match character for character. When `theirs` equals `base` the result is `mine`.
std::string MergeCommaList(std::string_view base, std::string_view mine, std::string_view theirs);

}  // namespace platform::posix
