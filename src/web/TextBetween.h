#pragma once

#include <string>
#include <string_view>

namespace web {

/// The text between the first occurrence of `startMark` and the first occurrence of `endMark`,
/// both searched from the start of `text` (case-sensitive). The empty text when any argument is
/// empty, when either mark is missing, or when the first end mark does not come after the first
/// start mark.
std::string TextBetween(std::string_view text, std::string_view startMark, std::string_view endMark);

}  // namespace web
