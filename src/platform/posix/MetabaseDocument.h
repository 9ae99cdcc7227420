#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/Failure.h"

namespace platform::posix {

/// The text of a metabase store file, kept line by line so that an edit changes only the lines it
/// must and every other byte (comments, blank lines, spacing, line ends) stays as it was.
///
/// The format: `[W3SVC/Filters]` opens the object of that path (paths below "IIS://localhost/");
/// `Name = "text"` lines below it are its properties. A quoted value keeps every character;
/// `\\`, `\"`, `\n`, `\r`, `\t` and `\xHH` stand for a backslash, a quote, the control characters
/// and any byte. An unquoted value is the rest of the line without blanks around it. Lines starting
/// with `#` or `;` are comments. Paths and property names are matched without regard to ASCII case.
class MetabaseDocument {
public:
    struct Property {
        std::string name;
        std::string value;
    };

    /// The document of `text`, or a failure naming the first line that cannot be read.
    static common::Result<MetabaseDocument> Parse(std::string_view text);

    /// The document's text; the parsed text itself when nothing was changed.
    std::string Text() const;

    /// Whether `path` names a valid object path (segments without '/', brackets or control
    /// characters), and whether `name` names a valid property.
    static bool IsValidPath(std::string_view path);
    static bool IsValidPropertyName(std::string_view name);

    bool HasObject(std::string_view path) const;
    /// The object's properties in file order; empty when there is no such object.
    std::vector<Property> Properties(std::string_view path) const;
    /// The value of the property `name` (ASCII case ignored) among `properties`; empty when none.
    static std::string ValueOf(const std::vector<Property>& properties, std::string_view name);
    /// The paths of the object's direct children, as written, in file order.
    std::vector<std::string> Children(std::string_view path) const;

    /// Appends the object's header at the end of the text, when the object does not exist yet.
    void AddObject(std::string_view path);
    /// Sets a property of an existing object: its line is rewritten in place, or a new line follows
    /// the object's last property.
    void SetProperty(std::string_view path, std::string_view name, std::string_view value);

    /// The value written in the file form, always quoted.
    static std::string Quote(std::string_view value);

private:
    struct Line {
        std::string raw;  // the line as written, with its CR when the file has CR LF line ends
        bool isProperty = false;
        std::string name;
        std::string value;
    };
    struct Section {
        std::string path;
        std::string header;
        std::vector<Line> lines;
        // Property name in lower case -> its line, so that a large object is read in linear time.
        std::unordered_map<std::string, std::size_t> propertyLines;
    };

    Section* Find(std::string_view path);
    const Section* Find(std::string_view path) const;
    std::string NewLine(std::string text) const;

    std::vector<Line> preamble_;
    std::vector<Section> sections_;
    // Object path in lower case -> its section, so that a store of many objects parses in linear time.
    std::unordered_map<std::string, std::size_t> sectionIndex_;
    bool crlf_ = false;
    bool finalNewline_ = false;
};

}  // namespace platform::posix
