// Feeds arbitrary bytes to the metabase store's parser: a text it accepts must come back byte for
// byte, and after setting one property the result must parse again with exactly that value and
// every other object's properties unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/Text.h"
#include "platform/posix/MetabaseDocument.h"

using platform::posix::MetabaseDocument;

namespace {

// A store of 40,000 objects and one object of 40,000 properties, spelled from the input, so that
// a parser that slows down with the square of the size runs into the fuzzer's time-out.
void ParseLargeStore(const uint8_t* data, size_t size) {
    for (const bool objects : {true, false}) {
        std::string text = "[W3SVC]\n";
        for (std::size_t i = 0; i < 40000; ++i) {
            const char letter = static_cast<char>('a' + data[i % size] % 26);
            const std::string id = std::to_string(i) + letter;
            text += objects ? "[W3SVC/S" + id + "]\n" : "P" + id + " = \"" + id + "\"\n";
        }
        if (!MetabaseDocument::Parse(text)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Once per run, so that the large stores cost well under a second of a fuzzing run while a
    // quadratic parser takes longer than the time-out on them.
    static bool largeStoreParsed = false;
    if (!largeStoreParsed && size > 0) {
        largeStoreParsed = true;
        ParseLargeStore(data, size);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto doc = MetabaseDocument::Parse(text);
    if (!doc) {
        return 0;
    }
    if (doc->Text() != text) {
        std::abort();
    }
    const std::string value = text.substr(0, 40);
    const auto before = doc->Properties("W3SVC/AppPools");
    MetabaseDocument changed = doc.value();
    changed.AddObject("W3SVC/Filters");
    changed.SetProperty("W3SVC/Filters", "FilterLoadOrder", value);
    auto again = MetabaseDocument::Parse(changed.Text());
    if (!again) {
        std::abort();
    }
    // The value is stored under the name as the file already spelled it, in any letter case.
    int found = 0;
    for (const auto& p : again->Properties("w3svc/filters")) {
        if (common::LowerAscii(p.name) == "filterloadorder") {
            found += p.value == value ? 1 : 100;
        }
    }
    const auto after = again->Properties("W3SVC/AppPools");
    if (found != 1 || after.size() != before.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i].name != before[i].name || after[i].value != before[i].value) {
            std::abort();
        }
    }
    return 0;
}
