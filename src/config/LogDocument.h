#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

/// A place in a LogDocument: a line and a byte offset in it.
struct TextPosition {
    std::size_t line = 0;
    std::size_t column = 0;
    auto operator<=>(const TextPosition&) const = default;
};

/// An editable text of any number of lines, built for logs of millions of lines: the text is kept
/// as the loaded chunks of bytes, indexed by line, and a line is copied only when it is edited.
/// Lines are separated by CR LF and never hold one; a lone CR or a lone LF is part of its line, so
/// the text saved is the text loaded. The bytes are whatever the file held (code page 936), so
/// nothing is lost by decoding.
class LogDocument {
public:
    LogDocument();

    /// One empty line.
    void Clear();

    /// Appends loaded text at the end: complete lines, each followed by CR LF, as ReadTextFile
    /// gives them. The document's last line must be empty; it stays the (empty) last line.
    void AppendLines(std::string chunk);

    /// Loading a file in place: BeginLoad empties the document and reserves room for `bytes`, the
    /// file's bytes are appended to LoadBuffer() as they are read, and IndexLoaded indexes the lines
    /// they complete where they lie, leaving out those that TrimListText empties. With `last`, the
    /// bytes after the last CR LF are the last line. The document's last line stays empty.
    void BeginLoad(std::size_t bytes);
    std::string& LoadBuffer() { return chunks_[loading_]; }
    void IndexLoaded(bool last);

    std::size_t LineCount() const { return lines_.size(); }
    std::string_view Line(std::size_t index) const;
    TextPosition End() const;
    /// The longest line's length in bytes that the document has held.
    std::size_t LongestLine() const { return longest_; }

    /// Inserts bytes; CR LF breaks the line, also where the bytes and the line around them make one.
    /// Returns the position after the insertion.
    TextPosition Insert(TextPosition at, std::string_view bytes);
    /// Removes the text between two positions (in either order). Returns where the text was, which
    /// is the start of the next line when a CR and a LF that the removal brings together break it.
    TextPosition Erase(TextPosition from, TextPosition to);
    /// The text between two positions, lines joined by CR LF.
    std::string Slice(TextPosition from, TextPosition to) const;
    /// The whole text.
    std::string Text() const { return Slice({}, End()); }

    /// CountListEntries of the whole text, kept up to date with every edit.
    std::size_t EntryCount() const;

private:
    struct LineRef {
        std::uint64_t offset;
        std::uint32_t size;
        std::uint32_t chunk;  // kOwned marks a chunk that holds this one line and may change
    };
    static constexpr std::uint32_t kOwned = 1u << 31;

    std::string_view View(const LineRef& ref) const;
    LineRef MakeOwned(std::string text);
    void Release(const LineRef& ref);
    void Replace(std::size_t first, std::size_t count, std::vector<LineRef> with);
    /// Puts `text`, split at CR LF, in place of `count` lines from `first`; returns the position of
    /// the byte at `mark` in `text`.
    TextPosition ReplaceWithText(std::size_t first, std::size_t count, std::string_view text,
                                 std::size_t mark);
    /// Appends the line at `offset` and `size` in the chunk `index`.
    void PushLine(std::uint32_t index, std::size_t offset, std::size_t size);
    /// The line's own copy of its text, made on its first edit.
    std::string& OwnedText(std::size_t index);
    /// Changes one line in place, keeping the entry count and the longest length.
    void EditLine(std::size_t index, const std::function<void(std::string&)>& edit);

    std::vector<std::string> chunks_;
    std::vector<std::uint32_t> freeChunks_;
    std::vector<LineRef> lines_;
    std::size_t entries_ = 0;  // lines that hold more than blanks
    std::size_t longest_ = 0;
    std::uint32_t loading_ = 0;  // the chunk a load reads into
    std::size_t indexed_ = 0;    // where in it the next line to index starts
    std::size_t searched_ = 0;   // how far it was searched for that line's CR LF
};

}  // namespace config
