// Feeds arbitrary bytes to the log reader and the log box's document: any file must load the same
// whatever the step size and keep exactly its non-blank lines (ending at CR LF); after any sequence
// of edits, the document's running entry count must equal counting its whole text, and no line may
// hold a CR LF.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/ListText.h"
#include "config/LogDocument.h"
#include "config/LogFile.h"

namespace {

// The input as a file for the time of one run: made anew and removed again, so that a fuzzing run
// of any length leaves nothing in the temporary folder.
class TempLog {
public:
    explicit TempLog(std::string_view bytes) {
        char name[] = "/tmp/fuzz_log.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) {
            std::abort();
        }
        path_ = name;
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                std::abort();
            }
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    }
    ~TempLog() { unlink(path_.c_str()); }
    TempLog(const TempLog&) = delete;
    TempLog& operator=(const TempLog&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The kept lines, each followed by CR LF, computed the plain way.
std::string Expected(std::string_view bytes) {
    std::string out;
    std::string line;
    const auto keep = [&] {
        if (!config::TrimListText(line).empty()) {
            out += line + "\r\n";
        }
        line.clear();
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            keep();
            ++i;
        } else {
            line.push_back(bytes[i]);
        }
    }
    keep();
    return out;
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const TempLog file(bytes);
    const std::string& path = file.Path();
    const std::string text = Expected(bytes);
    config::LogDocument doc;
    for (const std::size_t step : {7u, 97u, 1u << 20}) {
        config::LogFileReader reader(path);
        doc.BeginLoad(reader.ReadSize());
        bool more = true;
        while (more) {
            more = reader.ReadSome(doc.LoadBuffer(), step);
            doc.IndexLoaded(!more);
        }
        Check(doc.Text() == text);
    }
    Check(doc.EntryCount() == config::CountListEntries(text));
    // Then edits steered by the input: each byte picks a place, odd bytes insert a piece of the
    // input there, even ones erase up to the next line.
    for (std::size_t i = 0; i + 1 < size && i < 64; i += 2) {
        const std::size_t line = data[i] % doc.LineCount();
        const std::string_view content = doc.Line(line);
        const std::size_t column = content.empty() ? 0 : data[i + 1] % (content.size() + 1);
        const config::TextPosition at{line, column};
        if (data[i] % 2 == 1) {
            doc.Insert(at, bytes.substr(i, data[i + 1] % 5));
        } else {
            doc.Erase(at, {std::min(line + 1, doc.LineCount() - 1), 0});
        }
        const std::string now = doc.Text();
        Check(doc.EntryCount() == config::CountListEntries(now));
        for (std::size_t k = 0; k < doc.LineCount(); ++k) {
            Check(doc.Line(k).find("\r\n") == std::string_view::npos);
        }
    }
    return 0;
}
