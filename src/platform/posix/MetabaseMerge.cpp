/*
 * Merges a comma-separated list that two writers changed. The base list is split and its entries
 * counted; the writer's own list is matched against those counts to find what it kept and what it
 * added; then the store's current list is filtered by what remains and extended with the
 * additions.
 */
#include "platform/posix/MetabaseMerge.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace platform::posix {
namespace {

// The empty text is the empty list, not one empty entry.
std::vector<std::string> Entries(std::string_view list) {
    std::vector<std::string> entries;
    if (list.empty()) {
        return entries;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        // When no comma is left, comma is npos and substr takes the rest, so "a,,b" gives "a", "",
        // "b" and a trailing comma gives a last empty entry.
        entries.emplace_back(list.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return entries;
}

}  // namespace

std::string MergeCommaList(std::string_view base, std::string_view mine, std::string_view theirs) {
    if (theirs == base) {
        return std::string(mine);
    }
    std::unordered_map<std::string, int> unmatched;  // entries of base that mine no longer has
    for (const std::string& entry : Entries(base)) {
        ++unmatched[entry];
    }
    std::vector<std::string> added;
    for (const std::string& entry : Entries(mine)) {
        // After this loop, unmatched counts what mine removed from base: base "a,b,a" with mine
        // "a" leaves a:1 and b:1.
        if (auto it = unmatched.find(entry); it != unmatched.end() && it->second > 0) {
            --it->second;
        } else {
            added.push_back(entry);
        }
    }
    std::vector<std::string> result;
    for (std::string& entry : Entries(theirs)) {
        if (auto it = unmatched.find(entry); it != unmatched.end() && it->second > 0) {
            --it->second;  // removed by this writer
            continue;
        }
        result.push_back(std::move(entry));
    }
    for (std::string& entry : added) {
        if (std::find(result.begin(), result.end(), entry) == result.end()) {
            result.push_back(std::move(entry));
        }
    }
    std::string text;
    for (std::size_t i = 0; i < result.size(); ++i) {
        text += (i == 0 ? "" : ",") + result[i];
    }
    return text;
}

}  // namespace platform::posix
