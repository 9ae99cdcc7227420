#include "defense/Settings.h"

#include "common/Text.h"
#include "defense/DefenseTexts.h"
#include "defense/TextMatch.h"
#include "formats/SettingsFormat.h"
#include "platform/PrivateProfile.h"

namespace defense {
namespace {

// Bad entries named one by one in the notes; the rest are counted.
constexpr std::size_t kNamedBadEntries = 10;
constexpr std::size_t kMaxRedirectUrl = 2048;
const std::string kDefaultFileTypes = ".asp,.php,.aspx";

using Reader = std::function<std::string(std::string_view, std::string_view)>;

// A value quoted in a note: in double quotes, short, one line of ASCII. Other bytes are written
// \xHH, as the server's error log would escape them anyway, so every note reads the same there.
std::string Quote(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : value) {
        if (out.size() >= 64) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || common::IsAsciiControl(c) || c == '"' || c == '\\') {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The pattern with its {name} fields filled in one pass, so a value that itself holds "{max}"
// stays as it is.
std::string Fill(std::string_view pattern,
                 std::initializer_list<std::pair<std::string_view, std::string>> fields) {
    std::string out;
    while (!pattern.empty()) {
        bool filled = false;
        for (const auto& [name, value] : fields) {
            if (pattern.starts_with(name)) {
                out += value;
                pattern.remove_prefix(name.size());
                filled = true;
                break;
            }
        }
        if (!filled) {
            out += pattern.front();
            pattern.remove_prefix(1);
        }
    }
    return out;
}

class Compiler {
public:
    explicit Compiler(const Reader& read) : read_(read) {}

    std::string Value(const formats::ConfigKey& key) { return read_(key.section, key.name); }
    bool Flag(const formats::ConfigKey& key) { return Value(key) == "1"; }

    std::uint32_t Number(const formats::NumberKey& number) {
        const std::string text = Value(number.key);
        if (const auto value = formats::ReadNumber(text, number)) {
            return *value;
        }
        notes.push_back(Fill(texts::kNoteBadNumber, {{"{key}", std::string(number.key.name)},
                                                     {"{value}", Quote(text)},
                                                     {"{min}", std::to_string(number.min)},
                                                     {"{max}", std::to_string(number.max)},
                                                     {"{fallback}", std::to_string(number.fallback)}}));
        return number.fallback;
    }

    // Calls `add` for each non-blank comma-separated entry of the key; notes the ones it refuses.
    template <typename Add>
    void List(const formats::ConfigKey& key, Add add) {
        List(key.name, Value(key), add);
    }

    template <typename Add>
    void List(std::string_view keyName, std::string_view text, Add add) {
        std::size_t bad = 0;
        while (!text.empty()) {
            const auto comma = text.find(',');
            const std::string_view entry = common::TrimBlanks(text.substr(0, comma), common::kSpaceOrTab);
            text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
            if (entry.empty() || add(entry)) {
                continue;
            }
            if (++bad <= kNamedBadEntries) {
                notes.push_back(
                    Fill(texts::kNoteBadEntry, {{"{key}", std::string(keyName)}, {"{value}", Quote(entry)}}));
            }
        }
        if (bad > kNamedBadEntries) {
            notes.push_back(
                Fill(texts::kNoteMoreBadEntries,
                     {{"{key}", std::string(keyName)}, {"{count}", std::to_string(bad - kNamedBadEntries)}}));
        }
    }

    std::vector<std::string> notes;

private:
    const Reader& read_;
};

bool IsUrlText(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) {
            return false;
        }
    }
    return true;
}

// An http or https address with a host, safe to send as a Location header as it stands.
bool IsRedirectTarget(std::string_view url) {
    std::string_view rest;
    if (StartsWithNoCase(url, "http://")) {
        rest = url.substr(7);
    } else if (StartsWithNoCase(url, "https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    const auto hostEnd = rest.find_first_of("/?#");
    const std::string_view host = rest.substr(0, hostEnd);
    return url.size() <= kMaxRedirectUrl && !host.empty() && host.front() != ':' && host.front() != '@' &&
           IsUrlText(url) && url.find_first_of("<>\"'\\") == std::string_view::npos;
}

std::optional<UrlPrefix> ParseUrlPrefix(std::string_view entry) {
    std::string lower = common::LowerAscii(entry);
    std::string_view text = lower;
    if (text.starts_with("http://")) {
        text.remove_prefix(7);
    } else if (text.starts_with("https://")) {
        text.remove_prefix(8);
    }
    if (text.empty() || !IsUrlText(text)) {
        return std::nullopt;
    }
    UrlPrefix prefix;
    const auto slash = text.find('/');
    std::string_view host = text.substr(0, slash);
    if (slash != std::string_view::npos) {
        prefix.path = std::string(text.substr(slash));
        if (prefix.path == "/") {
            prefix.path.clear();
        }
    }
    // The port does not name a different site here; the Host header's port is dropped too.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        host = host.substr(0, close == std::string_view::npos ? host.size() : close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    prefix.host = std::string(host);
    if (prefix.host.empty() && prefix.path.empty()) {
        return std::nullopt;
    }
    return prefix;
}

}  // namespace

LoadedSettings CompileSettings(const Reader& read) {
    namespace k = formats::keys;
    namespace n = formats::numbers;
    Compiler c(read);
    LoadedSettings out;
    Settings& s = out.settings;

    const std::string sw = c.Value(k::IsTesvoCom);
    s.enabled = sw == "1";
    if (!s.enabled) {
        c.notes.push_back(Fill(texts::kNoteSwitchOff, {{"{value}", Quote(sw)}}));
    }
    s.refuseProxies = c.Flag(k::CCRefuseAllAgentFlag);
    s.logOnly = c.Flag(k::CCLogOnlyFlag);
    s.watchAllTypes = c.Flag(k::CCWholeTypeFlag);
    s.serverPower = c.Number(n::ServerPower);
    s.refuseSeconds = c.Number(n::RefuseSeconds);
    s.maxIpHits = c.Number(n::MaxIpHits);
    // Optional keys: absent means the default, without a note.
    s.challenge = c.Flag(k::CCChallengeFlag);
    for (const auto& [number, value] : {std::pair{&n::ChallengeSeconds, &s.challengeSeconds},
                                        {&n::ChallengePerMinute, &s.challengePerMinute}}) {
        if (!c.Value(number->key).empty()) {
            *value = c.Number(*number);
        }
    }
    if (!c.Value(k::CCIpv6Prefix).empty()) {
        s.ipv6Prefix = static_cast<int>(c.Number(n::Ipv6Prefix));
    }

    // Read even when every request is watched: the types also tell where a script's path ends.
    {
        const auto addType = [&s](std::string_view entry) {
            std::string type = common::LowerAscii(entry);
            while (type.starts_with('*')) {
                type.erase(0, 1);
            }
            if (!type.starts_with('.')) {
                type.insert(0, 1, '.');
            }
            if (type.size() < 2 || !IsUrlText(type) || type.find_first_of("/?#*", 1) != std::string::npos ||
                type.find('.', 1) != std::string::npos) {
                return false;
            }
            s.fileTypes.push_back(std::move(type));
            return true;
        };
        c.List(k::CCFileType, addType);
        if (s.fileTypes.empty() && !s.watchAllTypes) {
            c.notes.push_back(Fill(texts::kNoteEmptyFileTypes, {{"{fallback}", kDefaultFileTypes}}));
        }
        if (s.fileTypes.empty()) {
            c.List("CCFileType", kDefaultFileTypes, addType);
        }
    }

    if (c.Flag(k::CCRedirectFlag)) {
        const std::string url =
            std::string(common::TrimBlanks(c.Value(k::CCRedirectUrl), common::kSpaceOrTab));
        if (IsRedirectTarget(url)) {
            s.redirectUrl = url;
        } else {
            c.notes.push_back(Fill(texts::kNoteBadRedirect, {{"{value}", Quote(url)}}));
        }
    }

    c.List(k::CCWhiteIpList, [&s](std::string_view e) { return s.whiteIps.Add(e); });
    s.whiteIps.Compile();
    c.List(k::CCBlackIpList, [&s](std::string_view e) { return s.blackIps.Add(e); });
    s.blackIps.Compile();
    c.List(k::CCWhiteList, [&s](std::string_view e) {
        auto prefix = ParseUrlPrefix(e);
        if (prefix) {
            s.whiteUrls.push_back(std::move(*prefix));
        }
        return prefix.has_value();
    });
    c.List(k::CCHttpReferer, [&s](std::string_view e) {
        s.referers.push_back(common::LowerAscii(e));
        return true;
    });
    // "+" joins the parts of one signature that must all occur: "baidu+spider". The crawler's own
    // domains follow the last "@", joined by "|" (neither can be part of a domain name).
    std::size_t withoutDomain = 0;
    c.List(k::CCSpiders, [&s, &c, &withoutDomain](const std::string_view entry) {
        SpiderSignature sig;
        const auto at = entry.rfind('@');
        std::string_view e = entry.substr(0, at);
        while (!e.empty()) {
            const auto plus = e.find('+');
            const auto part = common::TrimBlanks(e.substr(0, plus), common::kSpaceOrTab);
            if (!part.empty()) {
                sig.parts.push_back(common::LowerAscii(part));
            }
            e = plus == std::string_view::npos ? std::string_view{} : e.substr(plus + 1);
        }
        if (sig.parts.empty()) {
            return false;
        }
        if (at != std::string_view::npos) {
            std::vector<std::string> names;
            std::string_view list = entry.substr(at + 1);
            while (true) {
                const auto bar = list.find('|');
                const std::string_view text = list.substr(0, bar);
                auto domain = ParseDomain(text);
                if (!domain) {
                    // Its own note names the domain; true keeps the general one from repeating it.
                    c.notes.push_back(Fill(texts::kNoteSpiderBadDomain,
                                           {{"{value}", Quote(entry)}, {"{domain}", Quote(text)}}));
                    return true;
                }
                names.push_back(std::move(*domain));
                if (bar == std::string_view::npos) {
                    break;
                }
                list = list.substr(bar + 1);
            }
            sig.domains = MakeCrawlerDomains(std::move(names));
        } else {
            sig.domains = KnownDomainsFor(sig.parts);
        }
        if (sig.domains.names.empty() && ++withoutDomain <= kNamedBadEntries) {
            c.notes.push_back(Fill(texts::kNoteSpiderWithoutDomain, {{"{value}", Quote(entry)}}));
        }
        s.spiders.push_back(std::move(sig));
        return true;
    });
    if (withoutDomain > kNamedBadEntries) {
        c.notes.push_back(Fill(texts::kNoteMoreSpidersWithoutDomain,
                               {{"{count}", std::to_string(withoutDomain - kNamedBadEntries)}}));
    }

    out.notes = std::move(c.notes);
    return out;
}

LoadedSettings LoadSettings(const std::string& iniPath) {
    // Only a regular file of bounded size, never a link, is read, and only once: a FIFO planted
    // there would hang the server's start, and a link could make it read what it should not.
    const auto values = platform::ProfileValues::Open(iniPath);
    if (!values || !values->FileExists()) {
        return {Settings{}, {Fill(texts::kNoteFileUnusable, {{"{path}", Quote(iniPath)}})}};
    }
    return CompileSettings([&values](std::string_view section, std::string_view key) {
        std::string bytes = values->Value(section, key).value_or(std::string());
        std::erase(bytes, '\0');
        return common::Cp936ToUtf8(bytes);
    });
}

}  // namespace defense
