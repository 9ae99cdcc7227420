#include "config/LogDocument.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "config/ListText.h"

namespace config {

LogDocument::LogDocument() {
    Clear();
}

void LogDocument::Clear() {
    chunks_.clear();
    freeChunks_.clear();
    lines_.clear();
    lines_.push_back(MakeOwned({}));
    entries_ = 0;
    longest_ = 0;
}

std::string_view LogDocument::View(const LineRef& ref) const {
    const std::string& chunk = chunks_[ref.chunk & ~kOwned];
    return std::string_view(chunk).substr(ref.offset, ref.size);
}

std::string_view LogDocument::Line(std::size_t index) const {
    return View(lines_[index]);
}

TextPosition LogDocument::End() const {
    return {lines_.size() - 1, lines_.back().size};
}

LogDocument::LineRef LogDocument::MakeOwned(std::string text) {
    longest_ = std::max(longest_, text.size());
    const auto size = static_cast<std::uint32_t>(text.size());
    std::uint32_t index;
    if (!freeChunks_.empty()) {
        index = freeChunks_.back();
        freeChunks_.pop_back();
        chunks_[index] = std::move(text);
    } else {
        index = static_cast<std::uint32_t>(chunks_.size());
        chunks_.push_back(std::move(text));
    }
    return {0, size, index | kOwned};
}

void LogDocument::Release(const LineRef& ref) {
    if ((ref.chunk & kOwned) != 0) {
        std::string().swap(chunks_[ref.chunk & ~kOwned]);
        freeChunks_.push_back(ref.chunk & ~kOwned);
    }
}

// Puts `with` in place of `count` lines from `first`, keeping the entry count.
void LogDocument::Replace(std::size_t first, std::size_t count, std::vector<LineRef> with) {
    for (std::size_t i = first; i < first + count; ++i) {
        entries_ -= IsListEntry(View(lines_[i])) ? 1 : 0;
        Release(lines_[i]);
    }
    for (const LineRef& ref : with) {
        entries_ += IsListEntry(View(ref)) ? 1 : 0;
    }
    const auto at = lines_.begin() + static_cast<std::ptrdiff_t>(first);
    const std::size_t common = std::min(count, with.size());
    std::copy_n(with.begin(), common, at);
    if (with.size() > count) {
        lines_.insert(at + static_cast<std::ptrdiff_t>(common),
                      with.begin() + static_cast<std::ptrdiff_t>(common), with.end());
    } else {
        lines_.erase(at + static_cast<std::ptrdiff_t>(common), at + static_cast<std::ptrdiff_t>(count));
    }
}

void LogDocument::AppendLines(std::string chunk) {
    if (chunk.empty()) {
        return;
    }
    const auto index = static_cast<std::uint32_t>(chunks_.size());
    chunks_.push_back(std::move(chunk));
    const std::string_view text = chunks_.back();
    const LineRef last = lines_.back();
    lines_.pop_back();
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();  // a chunk should end in CR LF; keep a cut last line all the same
        }
        const std::string_view line = text.substr(start, end - start);
        lines_.push_back({start, static_cast<std::uint32_t>(line.size()), index});
        entries_ += IsListEntry(line) ? 1 : 0;
        longest_ = std::max(longest_, line.size());
        start = end + 2;
    }
    lines_.push_back(last);
}

std::string& LogDocument::OwnedText(std::size_t index) {
    LineRef& ref = lines_[index];
    if ((ref.chunk & kOwned) == 0) {
        // The copy is made before MakeOwned may move the chunks that the view points into.
        std::string copy(View(ref));
        ref = MakeOwned(std::move(copy));
    }
    return chunks_[ref.chunk & ~kOwned];
}

void LogDocument::EditLine(std::size_t index, const std::function<void(std::string&)>& edit) {
    const bool wasEntry = IsListEntry(Line(index));
    std::string& text = OwnedText(index);
    edit(text);
    lines_[index].size = static_cast<std::uint32_t>(text.size());
    longest_ = std::max(longest_, text.size());
    entries_ = entries_ - (wasEntry ? 1 : 0) + (IsListEntry(text) ? 1 : 0);
}

TextPosition LogDocument::Insert(TextPosition at, std::string_view bytes) {
    if (bytes.find('\r') == std::string_view::npos) {
        // Typing: the line is changed where it is, without copying the whole of it per keystroke.
        EditLine(at.line, [&](std::string& text) { text.insert(at.column, bytes); });
        return {at.line, at.column + bytes.size()};
    }
    const std::string_view line = Line(at.line);
    const std::string_view head = line.substr(0, at.column);
    const std::string_view tail = line.substr(at.column);
    std::vector<std::string> pieces(1, std::string(head));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
            pieces.emplace_back();
        } else {
            pieces.back().push_back(bytes[i]);
        }
    }
    const TextPosition end{at.line + pieces.size() - 1, pieces.back().size()};
    pieces.back().append(tail);
    std::vector<LineRef> refs;
    refs.reserve(pieces.size());
    // The pieces are copies: making the new lines may move the storage that `line` points into.
    for (std::string& piece : pieces) {
        refs.push_back(MakeOwned(std::move(piece)));
    }
    Replace(at.line, 1, std::move(refs));
    return end;
}

void LogDocument::Erase(TextPosition from, TextPosition to) {
    if (to < from) {
        std::swap(from, to);
    }
    if (from == to) {
        return;
    }
    if (from.line == to.line) {
        EditLine(from.line, [&](std::string& text) { text.erase(from.column, to.column - from.column); });
        return;
    }
    std::string joined(Line(from.line).substr(0, from.column));
    joined.append(Line(to.line).substr(to.column));
    std::vector<LineRef> refs{MakeOwned(std::move(joined))};
    Replace(from.line, to.line - from.line + 1, std::move(refs));
}

std::string LogDocument::Slice(TextPosition from, TextPosition to) const {
    if (to < from) {
        std::swap(from, to);
    }
    std::string out;
    if (from.line == to.line) {
        return std::string(Line(from.line).substr(from.column, to.column - from.column));
    }
    std::size_t size = 0;
    for (std::size_t i = from.line; i <= to.line; ++i) {
        size += lines_[i].size + 2;
    }
    out.reserve(size);
    out.append(Line(from.line).substr(from.column));
    for (std::size_t i = from.line + 1; i < to.line; ++i) {
        out.append("\r\n");
        out.append(Line(i));
    }
    out.append("\r\n");
    out.append(Line(to.line).substr(0, to.column));
    return out;
}

namespace {

// A walk over the document's text as one string, CR LF between lines. A cursor (line, column)
// stands before a character; column == size is the separator's CR, size + 1 its LF.
class TextWalk {
public:
    explicit TextWalk(const LogDocument& doc) : doc_(doc) {}

    bool IsLast(std::size_t line) const { return line + 1 == doc_.LineCount(); }

    // The character at the cursor, or 0 at the end of the text.
    char At(const TextPosition& c) const {
        const std::string_view line = doc_.Line(c.line);
        if (c.column < line.size()) {
            return line[c.column];
        }
        if (IsLast(c.line)) {
            return 0;
        }
        return c.column == line.size() ? '\r' : '\n';
    }
    void Forward(TextPosition& c) const {
        if (++c.column == doc_.Line(c.line).size() + 2) {
            c = {c.line + 1, 0};
        }
    }
    // The character before the cursor, or 0 at the start of the text.
    char Before(const TextPosition& c) const {
        if (c.column > 0) {
            return At({c.line, c.column - 1});
        }
        return c.line == 0 ? 0 : '\n';
    }
    void Backward(TextPosition& c) const {
        if (c.column > 0) {
            --c.column;
        } else {
            c = {c.line - 1, doc_.Line(c.line - 1).size() + 1};
        }
    }

private:
    const LogDocument& doc_;
};

}  // namespace

std::size_t LogDocument::EntryCount() const {
    // TrimListText cuts only a prefix and a suffix off the whole text, so only the lines those
    // reach can count differently from the lines' own count. Walk both ends exactly as it does.
    const TextWalk walk(*this);
    TextPosition front{};
    TextPosition back = End();
    const auto skipFront = [&](char c) {
        while (front < back && walk.At(front) == c) {
            walk.Forward(front);
        }
    };
    const auto skipBack = [&](char c) {
        while (front < back && walk.Before(back) == c) {
            walk.Backward(back);
        }
    };
    skipFront(' ');
    skipBack(' ');
    // Lines hold no CR, so a leading CR LF is always a line separator.
    while (front < back && front.column == Line(front.line).size() && !walk.IsLast(front.line)) {
        front = {front.line + 1, 0};
    }
    skipFront('\r');
    skipFront('\n');
    skipFront('\t');
    while (front < back && back.column == 0 && back.line > 0) {
        back = {back.line - 1, Line(back.line - 1).size()};
        if (back < front) {
            back = front;
        }
    }
    skipBack('\r');
    skipBack('\n');
    skipBack('\t');
    if (!(front < back)) {
        return 0;
    }
    // Whether the pieces at both ends, as the split at CR LF leaves them, are entries. A piece that
    // ends between a separator's CR and its LF holds that CR, which is no blank.
    const auto piece = [&](std::size_t line, std::size_t from, std::size_t to) {
        const std::string_view text = Line(line);
        const std::size_t start = std::min(from, text.size());
        return to > text.size() || IsListEntry(text.substr(start, std::min(to, text.size()) - start));
    };
    std::size_t count = entries_;
    for (std::size_t i = 0; i <= front.line; ++i) {
        count -= IsListEntry(Line(i)) ? 1 : 0;
    }
    for (std::size_t i = std::max(back.line, front.line + 1); i < lines_.size(); ++i) {
        count -= IsListEntry(Line(i)) ? 1 : 0;
    }
    if (front.line == back.line) {
        return count + (piece(front.line, front.column, back.column) ? 1 : 0);
    }
    count += piece(front.line, front.column, Line(front.line).size()) ? 1 : 0;
    count += piece(back.line, 0, back.column) ? 1 : 0;
    return count;
}

}  // namespace config
