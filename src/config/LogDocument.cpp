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

void LogDocument::PushLine(std::uint32_t index, std::size_t offset, std::size_t size) {
    lines_.push_back({offset, static_cast<std::uint32_t>(size), index});
    longest_ = std::max(longest_, size);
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
        entries_ += IsListEntry(text.substr(start, end - start)) ? 1 : 0;
        PushLine(index, start, end - start);
        start = end + 2;
    }
    lines_.push_back(last);
}

void LogDocument::BeginLoad(std::size_t bytes) {
    Clear();
    loading_ = static_cast<std::uint32_t>(chunks_.size());
    chunks_.emplace_back().reserve(bytes);
    indexed_ = 0;
    searched_ = 0;
}

namespace {

bool IsTrimmed(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

}  // namespace

void LogDocument::IndexLoaded(bool last) {
    const std::string_view text = chunks_[loading_];
    const LineRef end = lines_.back();
    lines_.pop_back();
    // Room for the lines of the whole file at the density seen so far, so that the index is not
    // copied over and over as it doubles; a margin keeps a slightly denser rest from copying it.
    if (indexed_ > 0 && !lines_.empty()) {
        const std::size_t expected =
            lines_.size() + (chunks_[loading_].capacity() - indexed_) * lines_.size() / indexed_;
        if (expected > lines_.capacity()) {
            lines_.reserve(expected + expected / 4);
        }
    }
    // A kept line holds more than blanks, so it is an entry.
    const auto keep = [&](std::size_t start, std::size_t size) {
        const std::string_view line = text.substr(start, size);
        if (size == 0 ||
            ((IsTrimmed(line.front()) || IsTrimmed(line.back())) && TrimListText(line).empty())) {
            return;
        }
        ++entries_;
        PushLine(loading_, start, size);
    };
    std::size_t start = indexed_;
    std::size_t from = std::max(searched_, start);
    while (from < text.size()) {
        const void* hit = std::memchr(text.data() + from, '\n', text.size() - from);
        if (hit == nullptr) {
            break;
        }
        const auto lf = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        from = lf + 1;
        if (lf > start && text[lf - 1] == '\r') {
            keep(start, lf - 1 - start);
            start = lf + 1;
        }
    }
    if (last && start < text.size()) {
        keep(start, text.size() - start);
        start = text.size();
    }
    indexed_ = start;
    searched_ = text.size();
    lines_.push_back(end);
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

TextPosition LogDocument::ReplaceWithText(std::size_t first, std::size_t count, std::string_view text,
                                          std::size_t mark) {
    std::vector<LineRef> refs;
    TextPosition at{first, 0};
    bool marked = false;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find("\r\n", start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        // A mark between a CR and its LF goes to the start of the next line.
        if (!marked && mark <= stop) {
            at = {first + refs.size(), mark > start ? mark - start : 0};
            marked = true;
        }
        refs.push_back(MakeOwned(std::string(text.substr(start, stop - start))));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 2;
    }
    Replace(first, count, std::move(refs));
    return at;
}

TextPosition LogDocument::Insert(TextPosition at, std::string_view bytes) {
    const std::string_view line = Line(at.line);
    const std::string_view head = line.substr(0, at.column);
    const std::string_view tail = line.substr(at.column);
    // A lone CR before the caret and a typed LF (or a typed CR and a LF after it) make a CR LF.
    const bool joins = (head.ends_with('\r') && bytes.starts_with('\n')) ||
                       (bytes.ends_with('\r') && tail.starts_with('\n'));
    if (!joins && bytes.find("\r\n") == std::string_view::npos) {
        // Typing: the line is changed where it is, without copying the whole of it per keystroke.
        EditLine(at.line, [&](std::string& text) { text.insert(at.column, bytes); });
        return {at.line, at.column + bytes.size()};
    }
    // A copy: making the new lines may move the storage that `line` points into.
    std::string text;
    text.reserve(line.size() + bytes.size());
    text.append(head).append(bytes).append(tail);
    return ReplaceWithText(at.line, 1, text, at.column + bytes.size());
}

TextPosition LogDocument::Erase(TextPosition from, TextPosition to) {
    if (to < from) {
        std::swap(from, to);
    }
    if (from == to) {
        return from;
    }
    const std::string_view head = Line(from.line).substr(0, from.column);
    const std::string_view tail = Line(to.line).substr(to.column);
    const bool joins = head.ends_with('\r') && tail.starts_with('\n');
    if (from.line == to.line && !joins) {
        EditLine(from.line, [&](std::string& text) { text.erase(from.column, to.column - from.column); });
        return from;
    }
    std::string joined(head);
    joined.append(tail);
    return ReplaceWithText(from.line, to.line - from.line + 1, joined, from.column);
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
    // Lines hold no CR LF, so a leading CR LF is always a line separator.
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
