#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/Failure.h"

namespace platform::posix {

class MetabaseDocument;

/// The property of W3SVC/Filters that names the Apache include; a relative path is taken from the
/// program folder.
inline constexpr std::string_view kApacheIncludeProperty = "ApacheInclude";
/// The include's file when the property is missing or empty.
inline constexpr std::string_view kDefaultApacheInclude = "tesvo_cc_apache.conf";
/// The first line of every include this console writes; a file that starts otherwise is not
/// replaced.
inline constexpr std::string_view kApacheIncludeMarker = "# TesvoCC:";

/// The registration's projection on Apache httpd: a configuration include that loads every
/// enabled filter of FilterLoadOrder, in that order, from its FilterPath, and points the defense
/// component at the program folder's configuration, log folder and figures file.
struct ApacheInclude {
    std::string path;  ///< where it is written
    std::string text;  ///< what it holds
    std::vector<std::string>
        problems;  ///< the filters left out because Apache could not be given them safely
};

/// The include for the store `doc`. A filter whose name is not an identifier, or whose path is not
/// an absolute path that can be written between quotes as it is, is left out and named in
/// `problems`; nothing of it reaches the text. Empty entries, entries without an object or a
/// FilterPath, disabled filters (FilterEnabled "FALSE" or "0") and repeated names are left out
/// without a problem, as the web server itself passes over them; so is a filter whose file is
/// missing (with a remark in the text), which would stop Apache from starting at all.
ApacheInclude BuildApacheInclude(const MetabaseDocument& doc, const std::string& programFolder);

/// The registration's projection on nginx, two includes in the program folder: one for nginx's main
/// context (the load_module line of the nginx module beside the registered component) and one for
/// its http block (the directives that point the module at the program folder's files). nginx's
/// http block refuses a directive of a module it has not loaded, so the second names them only
/// where the first loads the module.
inline constexpr std::string_view kNginxMainInclude = "tesvo_cc_nginx_main.conf";
inline constexpr std::string_view kNginxHttpInclude = "tesvo_cc_nginx_http.conf";
inline constexpr std::string_view kNginxModuleFile = "ngx_http_tesvo_cc_module.so";

struct NginxIncludes {
    std::string mainPath;
    std::string mainText;
    std::string httpPath;
    std::string httpText;
};

/// The nginx includes for the store `doc`: the defense's filter, enabled, with the nginx module file
/// beside its FilterPath, and the same checks of paths and owners as the Apache include's.
NginxIncludes BuildNginxIncludes(const MetabaseDocument& doc, const std::string& programFolder);

/// Replaces the include at `path` as a whole, through a new file renamed over it. Refuses a link,
/// anything but a regular file, and a file that this console did not write.
common::Status WriteApacheInclude(const std::string& path, std::string_view text);

}  // namespace platform::posix
