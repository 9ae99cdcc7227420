/*
 * Turns the filter registration kept in a metabase document into web-server configuration text.
 * BuildApacheInclude walks the FilterLoadOrder list of W3SVC/Filters and writes a LoadModule line
 * for each filter that passes its checks, with a problem text for each filter it refuses.
 * BuildNginxIncludes looks only at the defense filter and splits its output into a main-context
 * file and an http-block file. Both turn away paths that cannot stand between quotes as they are,
 * or that CheckOnlyAdministratorCanChange does not accept, because the server reads them as root.
 * WriteApacheInclude replaces the include only when it is missing or starts with the console's
 * marker.
 */
#include "platform/posix/ApacheInclude.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/Constants.h"
#include "common/Text.h"
#include "platform/FileWrite.h"
#include "platform/PlatformTexts.h"
#include "platform/posix/MetabaseDocument.h"
#include "platform/posix/TrustedPath.h"

namespace platform::posix {
namespace {

// The object whose properties hold FilterLoadOrder; each listed filter is a child object at
// "W3SVC/Filters/<name>".
constexpr std::string_view kFilters = "W3SVC/Filters";
constexpr std::size_t kMaxNameLength = 64;

// A module's name becomes part of a C identifier ("<name>_module").
bool IsIdentifier(std::string_view name) {
    // Examples: "mod_x" passes; "9lives" fails on its leading digit; "a-b" fails on the hyphen; an
    // empty name and one of 65 characters fail on length.
    if (name.empty() || name.size() > kMaxNameLength || (name.front() >= '0' && name.front() <= '9')) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Why `path` cannot stand between double quotes in Apache's configuration exactly as it is: a
// quote or backslash would end or escape the quoting, "${" would expand a variable, and a control
// character could end the line. Empty when it can.
std::string UnsafePathReason(std::string_view path) {
    // An empty path and a relative one are both refused here, before the characters are looked at.
    if (path.empty() || path.front() != '/') {
        return texts::PathNotAbsolute;
    }
    for (const char c : path) {
        if (c == '"' || c == '\\' || common::IsAsciiControl(c)) {
            return texts::PathHasUnsafeCharacters;
        }
    }
    if (path.find("${") != std::string_view::npos) {
        return texts::PathHasUnsafeCharacters;
    }
    return {};
}

// No escaping is done, so only a path that UnsafePathReason accepts may be passed in.
std::string Quoted(std::string_view path) {
    return "\"" + std::string(path) + "\"";
}

// Examples: "/opt/x" and "a.conf" give "/opt/x/a.conf"; "/" and "a.conf" give "/a.conf"; an empty
// folder gives the bare name.
std::string Joined(const std::string& folder, std::string_view name) {
    return folder.empty() || folder.back() == '/' ? folder + std::string(name)
                                                  : folder + "/" + std::string(name);
}

}  // namespace

ApacheInclude BuildApacheInclude(const MetabaseDocument& doc, const std::string& programFolder) {
    ApacheInclude include;
    const auto filters = doc.Properties(kFilters);
    include.path = MetabaseDocument::ValueOf(filters, kApacheIncludeProperty);
    // After this step the path is never empty, so the front() test below has a character to read.
    if (include.path.empty()) {
        include.path = std::string(kDefaultApacheInclude);
    }
    if (include.path.front() != '/') {
        include.path = Joined(programFolder, include.path);
    }

    std::string& text = include.text;
    // The text opens with the marker, which is how WriteApacheInclude later recognizes the file as
    // one it may replace.
    text = std::string(kApacheIncludeMarker) +
           " written by the console at every change of its filter registration; edits here are lost.\n"
           "# Apache loads these filters once its configuration includes this file and it is reloaded.\n";
    const std::string order = MetabaseDocument::ValueOf(filters, "FilterLoadOrder");
    std::vector<std::string> loaded;
    std::size_t start = 0;
    // The increment moves start past the comma just found; when find returns npos, substr takes
    // the rest of the text and the loop then ends. Example: "a,,b," yields "a", "", "b" and a
    // final "", and both empty entries are skipped.
    for (std::size_t comma = 0; comma != std::string::npos; start = comma + 1) {
        comma = order.find(',', start);
        const std::string name = order.substr(start, comma - start);
        if (name.empty()) {
            continue;
        }
        const std::string objectPath = std::string(kFilters) + "/" + name;
        // Only names that already got a LoadModule line count as repeats, so a name left out at
        // its first appearance is checked again at its next one.
        if (std::any_of(loaded.begin(), loaded.end(), [&](const std::string& n) { return n == name; }) ||
            !MetabaseDocument::IsValidPath(objectPath) || !doc.HasObject(objectPath)) {
            continue;
        }
        const auto properties = doc.Properties(objectPath);
        const std::string enabled = MetabaseDocument::ValueOf(properties, "FilterEnabled");
        const std::string path = MetabaseDocument::ValueOf(properties, "FilterPath");
        // A missing FilterEnabled reads as empty and so counts as enabled; "false" in any case, or
        // "0", disables the filter.
        if (common::EqualsIgnoringAsciiCase(enabled, "FALSE") || enabled == "0" || path.empty()) {
            continue;
        }
        // The checks run in a fixed order (name, path text, path owner, settings owner, file
        // existence); the first one that fails decides, and the filter gets no line in the text.
        if (!IsIdentifier(name)) {
            include.problems.push_back(texts::FilterNameOpen + name + texts::FilterNameNotAModuleName);
            continue;
        }
        if (const std::string reason = UnsafePathReason(path); !reason.empty()) {
            include.problems.push_back(texts::FilterOpen + name + texts::FilterPathClose + reason);
            continue;
        }
        // Apache loads the module as root: a file a user may swap would run that user's code.
        if (auto trusted = CheckOnlyAdministratorCanChange(path); !trusted) {
            include.problems.push_back(texts::FilterOpen + name + texts::FilterPathClose +
                                       texts::NotOnlyAdministrator + trusted.failure().description);
            continue;
        }
        // The component's settings come from the program folder; a file there that a user may
        // change would let that user switch the defense off or point it elsewhere.
        const std::string settings = Joined(programFolder, common::ConfigFileName);
        // Only the defense filter has its settings file checked, and only when the program folder
        // itself can be quoted; otherwise ownFiles stays false and the check is skipped.
        const bool ownFiles = name == common::FilterName && UnsafePathReason(programFolder).empty();
        if (ownFiles) {
            if (auto trusted = CheckOnlyAdministratorCanChange(settings); !trusted) {
                include.problems.push_back(texts::FilterOpen + name + texts::FilterSettingsClose +
                                           texts::NotOnlyAdministrator + trusted.failure().description);
                continue;
            }
        }
        struct stat st {};
        // stat follows a link, so a link to a regular file is accepted here. A missing file gets
        // only a remark in the text, not an entry in problems.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // Apache would refuse the whole configuration for it.
            text += "# " + name + ": " + Quoted(path) + " does not exist or is not a file; not loaded\n";
            continue;
        }
        loaded.push_back(name);
        text += "LoadModule " + name + "_module " + Quoted(path) + "\n";
        // When the program folder cannot be quoted, the defense filter still gets its LoadModule
        // line, but no block pointing it at the folder's files; a problem explains why.
        if (name == common::FilterName) {
            // The defense component reads the console's own files, wherever the module lies.
            if (ownFiles) {
                text += "<IfModule " + name + "_module>\n";
                text += "    TesvoCCConfigFile " + Quoted(settings) + "\n";
                text += "    TesvoCCLogFolder " + Quoted(Joined(programFolder, common::LogFolderName)) + "\n";
                text +=
                    "    TesvoCCFiguresFile " + Quoted(Joined(programFolder, common::FiguresFileName)) + "\n";
                text += "</IfModule>\n";
            } else {
                include.problems.push_back(texts::ProgramFolderPath + UnsafePathReason(programFolder) +
                                           texts::DefenseUsesItsOwnFolder);
            }
        }
    }
    return include;
}

NginxIncludes BuildNginxIncludes(const MetabaseDocument& doc, const std::string& programFolder) {
    NginxIncludes includes;
    // Both paths lie in the program folder whatever the document holds.
    includes.mainPath = Joined(programFolder, kNginxMainInclude);
    includes.httpPath = Joined(programFolder, kNginxHttpInclude);
    const std::string head =
        std::string(kApacheIncludeMarker) +
        " written by the console at every change of its filter registration; edits here are lost.\n";
    includes.mainText = head + "# nginx's main context: the defense module.\n";
    includes.httpText = head + "# nginx's http block: where the defense module finds its files.\n";

    const std::string objectPath = std::string(kFilters) + "/" + std::string(common::FilterName);
    const std::string order = MetabaseDocument::ValueOf(doc.Properties(kFilters), "FilterLoadOrder");
    bool listed = false;
    // Same comma split as in BuildApacheInclude; an entry counts only when it equals the filter
    // name exactly, with no blanks around it.
    for (std::size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
        comma = order.find(',', start);
        listed = listed || order.substr(start, comma - start) == common::FilterName;
    }
    if (!listed || !doc.HasObject(objectPath)) {
        return includes;
    }
    const auto properties = doc.Properties(objectPath);
    const std::string enabled = MetabaseDocument::ValueOf(properties, "FilterEnabled");
    const std::string path = MetabaseDocument::ValueOf(properties, "FilterPath");
    // The nginx module is looked for in the folder of FilterPath. A FilterPath without any '/'
    // stops here. One like "/x.so" has its slash at 0, gives an empty folder and so the bare
    // module name, which then fails the absolute-path test below.
    const auto slash = path.rfind('/');
    if (common::EqualsIgnoringAsciiCase(enabled, "FALSE") || enabled == "0" || slash == std::string::npos) {
        return includes;
    }
    // nginx loads the module and reads the settings as root, as Apache does.
    const std::string module = Joined(path.substr(0, slash), kNginxModuleFile);
    const std::string settings = Joined(programFolder, common::ConfigFileName);
    struct stat st {};
    // These checks end in a single remark in mainText, since NginxIncludes has no list of
    // problems. httpText keeps only its header, so nginx never meets directives of a module it did
    // not load.
    if (!UnsafePathReason(module).empty() || !UnsafePathReason(programFolder).empty() ||
        !CheckOnlyAdministratorCanChange(module) || !CheckOnlyAdministratorCanChange(settings)) {
        includes.mainText +=
            "# " + Quoted(module) + " or the program folder is not safe for nginx; not loaded\n";
        return includes;
    }
    if (::stat(module.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // nginx would refuse the whole configuration for it.
        includes.mainText += "# " + Quoted(module) + " does not exist or is not a file; not loaded\n";
        return includes;
    }
    // The module line and the three directives are added together, only after every check has
    // passed.
    includes.mainText += "load_module " + Quoted(module) + ";\n";
    includes.httpText += "tesvo_cc_config_file " + Quoted(settings) + ";\n";
    includes.httpText +=
        "tesvo_cc_log_folder " + Quoted(Joined(programFolder, common::LogFolderName)) + ";\n";
    includes.httpText +=
        "tesvo_cc_figures_file " + Quoted(Joined(programFolder, common::FiguresFileName)) + ";\n";
    return includes;
}

common::Status WriteApacheInclude(const std::string& path, std::string_view text) {
    // Apache reads the include as root: one a user could replace would be that user's configuration.
    if (auto trusted = CheckOnlyAdministratorCanChange(path); !trusted) {
        return common::Failure{texts::OpenQuote + path + texts::CloseQuote + texts::NotOnlyAdministrator +
                               trusted.failure().description + texts::NotWritten};
    }
    struct stat st {};
    // lstat does not follow links, so a link at the path is seen as one and refused; a missing
    // file (ENOENT) goes straight on to be written.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
            return common::Failure{texts::OpenQuote + path + texts::IncludeNotRegularClose};
        }
        // O_NOFOLLOW refuses a link put there after the lstat, and O_NONBLOCK keeps a FIFO swapped
        // in from blocking the open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return common::Failure{texts::CannotReadOpen + path + texts::CloseQuoteColon +
                                   DescribeSystemError(errno)};
        }
        std::string head(kApacheIncludeMarker.size(), '\0');
        const ssize_t n = ::read(fd, head.data(), head.size());
        ::close(fd);
        // Only as many bytes as the marker holds are read. An empty file (n == 0) is accepted; a
        // short read, a failed read (n == -1) or a different start is refused.
        if (n != 0 && (n != static_cast<ssize_t>(head.size()) || head != kApacheIncludeMarker)) {
            return common::Failure{texts::OpenQuote + path + texts::IncludeNotOursClose};
        }
    } else if (errno != ENOENT) {
        return common::Failure{texts::CannotReadOpen + path + texts::CloseQuoteColon +
                               DescribeSystemError(errno)};
    }
    // The one atomic replacement every file of the system goes through.
    if (auto written = ReplaceFileContents(path, text); !written) {
        return common::Failure{texts::CannotWriteOpen + path + texts::CloseQuoteColon +
                               written.failure().description};
    }
    return {};
}

}  // namespace platform::posix
