/*
 * Parses the metabase store text into a preamble and a list of sections whose lines each keep
 * their raw bytes, and writes it back by joining those raw lines, so lines that were not edited
 * come out byte for byte. Parse fills two lowercase indexes, section path to position and property
 * name to line position, and Find and SetProperty rely on them. AddObject and SetProperty must
 * keep those indexes in step with the vectors. Added lines take a CR when the first line ended in
 * CR LF, and finalNewline_ records whether the last line was terminated.
 */
#include "platform/posix/MetabaseDocument.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "common/Text.h"
#include "platform/PlatformTexts.h"

namespace platform::posix {
namespace {

std::string_view Trim(std::string_view text) {
    return common::TrimBlanks(text, common::kSpaceOrTab);
}

bool IsBlankLine(std::string_view raw) {
    // A CR left over from a CR LF line end is not content, so a line holding only "\r" counts as
    // blank.
    if (!raw.empty() && raw.back() == '\r') {
        raw.remove_suffix(1);
    }
    return Trim(raw).empty();
}

common::Failure LineFailure(std::size_t number, std::string_view reason) {
    return common::Failure{texts::LineOpen + std::to_string(number) + texts::LineClose + std::string(reason)};
}

// The value after "=": a quoted text with escapes, or the bare rest of the line.
common::Result<std::string> ParseValue(std::string_view text, std::size_t lineNumber) {
    // An unquoted value may hold no quote at all, so `a"b` is refused rather than read as text.
    text = Trim(text);
    if (text.empty() || text.front() != '"') {
        if (text.find('"') != std::string_view::npos) {
            return LineFailure(lineNumber, texts::QuoteInsideUnquotedValue);
        }
        return std::string(text);
    }
    std::string value;
    std::size_t i = 1;
    // The loop stops at the first unescaped quote, leaving i on it for the checks below.
    while (i < text.size() && text[i] != '"') {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 >= text.size()) {
                break;
            }
            const char e = text[i + 1];
            i += 2;
            switch (e) {
                case '\\':
                case '"':
                    c = e;
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'x': {
                    // Exactly two hex digits must follow x: "\x41" gives hi 4 and lo 1, so the
                    // byte is 65. A missing or non-hex digit yields -1 and a failure.
                    const int hi = i < text.size() ? common::HexDigitValue(text[i]) : -1;
                    const int lo = i + 1 < text.size() ? common::HexDigitValue(text[i + 1]) : -1;
                    if (hi < 0 || lo < 0) {
                        return LineFailure(lineNumber, texts::EscapeNeedsTwoHexDigits);
                    }
                    c = static_cast<char>(hi * 16 + lo);
                    i += 2;
                    break;
                }
                default:
                    return LineFailure(lineNumber, texts::UnknownEscape + std::string(1, e));
            }
            value += c;
            continue;
        }
        value += c;
        ++i;
    }
    // Running off the end without meeting a quote means the quote was never closed.
    if (i >= text.size()) {
        return LineFailure(lineNumber, texts::QuoteNotClosed);
    }
    // Only blanks may follow the closing quote, so `"a" b` and a trailing comment after a quoted
    // value both fail.
    if (!Trim(text.substr(i + 1)).empty()) {
        return LineFailure(lineNumber, texts::TextAfterClosingQuote);
    }
    return value;
}

}  // namespace

bool MetabaseDocument::IsValidPath(std::string_view path) {
    // A path needs no leading or trailing slash, no empty segment, no brackets or control
    // characters, and no blanks around it. For example, "W3SVC/Filters" passes while "/W3SVC" and
    // "a//b" fail.
    if (path.empty() || path.front() == '/' || path.back() == '/' ||
        path.find("//") != std::string_view::npos) {
        return false;
    }
    return std::none_of(path.begin(), path.end(),
                        [](char c) { return c == '[' || c == ']' || common::IsAsciiControl(c); }) &&
           Trim(path) == path;
}

bool MetabaseDocument::IsValidPropertyName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
    });
}

common::Result<MetabaseDocument> MetabaseDocument::Parse(std::string_view text) {
    MetabaseDocument doc;
    std::size_t start = 0;
    std::size_t number = 0;
    // The text is split at '\n'. A final '\n' adds no empty line because start then equals the
    // size, and finalNewline_ ends up telling whether the last line was terminated. Empty text
    // gives an empty document with finalNewline_ false.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool terminated = end != std::string_view::npos;
        if (!terminated) {
            end = text.size();
        }
        ++number;
        Line line;
        line.raw = std::string(text.substr(start, end - start));
        doc.finalNewline_ = terminated;
        start = end + 1;

        std::string_view content = line.raw;
        if (!content.empty() && content.back() == '\r') {
            content.remove_suffix(1);
            // Only the first line decides crlf_, which later governs the line ends of added lines.
            if (number == 1) {
                doc.crlf_ = true;
            }
        }
        const std::string_view trimmed = Trim(content);
        // Blank and comment lines are kept as written: before the first header they go to the
        // preamble, otherwise to the current section.
        if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') {
            (doc.sections_.empty() ? doc.preamble_ : doc.sections_.back().lines).push_back(std::move(line));
            continue;
        }
        if (trimmed.front() == '[') {
            if (trimmed.back() != ']') {
                return LineFailure(number, texts::ObjectPathMissingBracket);
            }
            // Blanks inside the brackets are trimmed, so "[ W3SVC ]" names "W3SVC", yet its header
            // keeps the raw text.
            const std::string_view path = Trim(trimmed.substr(1, trimmed.size() - 2));
            if (!IsValidPath(path)) {
                return LineFailure(number, texts::ObjectPathInvalid);
            }
            // Paths are compared in lower case, so "[w3svc]" after "[W3SVC]" is a duplicate.
            if (!doc.sectionIndex_.emplace(common::LowerAscii(path), doc.sections_.size()).second) {
                return LineFailure(number, texts::DuplicateObject + std::string(path));
            }
            doc.sections_.push_back(Section{std::string(path), std::move(line.raw), {}, {}});
            continue;
        }
        // The first '=' splits name from value, so a value may itself contain '='.
        const std::size_t equals = trimmed.find('=');
        if (equals == std::string_view::npos) {
            return LineFailure(number, texts::NeitherObjectNorProperty);
        }
        const std::string_view name = Trim(trimmed.substr(0, equals));
        if (!IsValidPropertyName(name)) {
            return LineFailure(number, texts::PropertyNameInvalid);
        }
        // This is checked after the name, so an invalid name is reported first even outside any
        // object.
        if (doc.sections_.empty()) {
            return LineFailure(number, texts::PropertyOutsideObject);
        }
        auto value = ParseValue(trimmed.substr(equals + 1), number);
        if (!value) {
            return value.failure();
        }
        Section& section = doc.sections_.back();
        // The stored index counts every line of the section, comments included, which is what
        // SetProperty addresses.
        if (!section.propertyLines.emplace(common::LowerAscii(name), section.lines.size()).second) {
            return LineFailure(number, texts::DuplicateProperty + std::string(name));
        }
        line.isProperty = true;
        line.name = std::string(name);
        line.value = std::move(value).value();
        section.lines.push_back(std::move(line));
    }
    return doc;
}

// Lines are joined with '\n' only. Each raw line still carries its CR, so CR LF files round-trip
// unchanged.
std::string MetabaseDocument::Text() const {
    std::string text;
    bool first = true;
    const auto add = [&](const std::string& raw) {
        if (!first) {
            text += '\n';
        }
        text += raw;
        first = false;
    };
    for (const Line& line : preamble_) {
        add(line.raw);
    }
    for (const Section& section : sections_) {
        add(section.header);
        for (const Line& line : section.lines) {
            add(line.raw);
        }
    }
    if (finalNewline_) {
        text += '\n';
    }
    return text;
}

const MetabaseDocument::Section* MetabaseDocument::Find(std::string_view path) const {
    const auto it = sectionIndex_.find(common::LowerAscii(path));
    // The returned pointer points into sections_ and becomes stale once AddObject grows that
    // vector.
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

MetabaseDocument::Section* MetabaseDocument::Find(std::string_view path) {
    // The non-const overload reuses the const lookup.
    return const_cast<Section*>(std::as_const(*this).Find(path));
}

bool MetabaseDocument::HasObject(std::string_view path) const {
    return Find(path) != nullptr;
}

std::vector<MetabaseDocument::Property> MetabaseDocument::Properties(std::string_view path) const {
    std::vector<Property> properties;
    if (const Section* section = Find(path)) {
        for (const Line& line : section->lines) {
            if (line.isProperty) {
                properties.push_back({line.name, line.value});
            }
        }
    }
    return properties;
}

std::string MetabaseDocument::ValueOf(const std::vector<Property>& properties, std::string_view name) {
    for (const Property& p : properties) {
        if (common::EqualsIgnoringAsciiCase(p.name, name)) {
            return p.value;
        }
    }
    return {};
}

std::vector<std::string> MetabaseDocument::Children(std::string_view path) const {
    std::vector<std::string> children;
    for (const Section& section : sections_) {
        const std::string_view candidate = section.path;
        // A direct child has a slash right after the path, a case-insensitive prefix match, and no
        // further slash. With path "W3SVC", "W3SVC/1" matches but "W3SVC/1/ROOT" and "W3SVCX/1" do
        // not.
        if (candidate.size() > path.size() + 1 && candidate[path.size()] == '/' &&
            common::EqualsIgnoringAsciiCase(candidate.substr(0, path.size()), path) &&
            candidate.find('/', path.size() + 1) == std::string_view::npos) {
            children.push_back(section.path);
        }
    }
    return children;
}

// Only the CR is added here; the '\n' comes from Text when lines are joined.
std::string MetabaseDocument::NewLine(std::string text) const {
    if (crlf_) {
        text += '\r';
    }
    return text;
}

void MetabaseDocument::AddObject(std::string_view path) {
    if (HasObject(path)) {
        return;
    }
    // A blank line keeps the objects apart, as a person would write them.
    const Line* last = nullptr;
    if (!sections_.empty()) {
        // When the last section has no lines, last stays null and a blank line is added after its
        // bare header.
        last = sections_.back().lines.empty() ? nullptr : &sections_.back().lines.back();
    } else if (!preamble_.empty()) {
        last = &preamble_.back();
    }
    const bool hasText = !preamble_.empty() || !sections_.empty();
    // An empty document gets its first header without a blank line before it.
    if (hasText && (last == nullptr || !IsBlankLine(last->raw))) {
        Line blank;
        blank.raw = NewLine("");
        (sections_.empty() ? preamble_ : sections_.back().lines).push_back(std::move(blank));
    }
    // The index entry is made before push_back, so it equals the new section's position.
    sectionIndex_.emplace(common::LowerAscii(path), sections_.size());
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) of "[" + std::string + "]".
    std::string header = "[";
    header.append(path).append("]");
    sections_.push_back(Section{std::string(path), NewLine(header), {}, {}});
    // This ensures the new header, now the last line, ends with a line end.
    finalNewline_ = true;
}

void MetabaseDocument::SetProperty(std::string_view path, std::string_view name, std::string_view value) {
    Section* section = Find(path);
    // A missing object leaves the document unchanged, so AddObject has to come first.
    if (section == nullptr) {
        return;
    }
    if (const auto it = section->propertyLines.find(common::LowerAscii(name));
        it != section->propertyLines.end()) {
        Line& line = section->lines[it->second];
        // The rewritten line keeps the name as first written, normalises the spacing to " = ", and
        // always quotes the value.
        line.raw = NewLine(line.name + " = " + Quote(value));
        line.value = std::string(value);
        return;
    }
    std::optional<std::size_t> lastProperty;
    for (std::size_t i = 0; i < section->lines.size(); ++i) {
        if (section->lines[i].isProperty) {
            lastProperty = i;
        }
    }
    Line line;
    line.isProperty = true;
    line.name = std::string(name);
    line.value = std::string(value);
    line.raw = NewLine(line.name + " = " + Quote(value));
    // With no property yet, the new line goes at index 0, straight after the header and before any
    // comment lines.
    const std::size_t at = lastProperty ? *lastProperty + 1 : 0;
    // A property added at the end of the text ends it with a line end.
    if (&*section == &sections_.back() && at == section->lines.size()) {
        finalNewline_ = true;
    }
    section->lines.insert(section->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    // Indexes at or after the insertion point shift by one. This runs before the new name is
    // added, so the new entry is not shifted.
    for (auto& [property, index] : section->propertyLines) {
        if (index >= at) {
            ++index;
        }
    }
    section->propertyLines.emplace(common::LowerAscii(name), at);
}

std::string MetabaseDocument::Quote(std::string_view value) {
    std::string text = "\"";
    for (const char c : value) {
        switch (c) {
            case '\\':
                text += "\\\\";
                break;
            case '"':
                text += "\\\"";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                if (common::IsAsciiControl(c)) {
                    char hex[5];
                    // Other control bytes become uppercase \xHH, for example 0x01 becomes "\x01".
                    // Five chars hold the four digits plus the terminator, and ParseValue reads
                    // the form back.
                    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                    text += hex;
                } else {
                    text += c;
                }
        }
    }
    text += '"';
    return text;
}

}  // namespace platform::posix
