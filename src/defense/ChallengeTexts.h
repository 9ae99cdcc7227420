#pragma once

#include <string_view>

// The messages of the challenge in the server's error log (ASCII English,
// each with its stable tag), and the challenge page a browser shows for a moment.
namespace defense::texts {

/// printf patterns of the module (the path of the secret file, then the reason).
inline constexpr const char* kSecretMade = "TCC0601: made the pass secret %s";
inline constexpr const char* kSecretRefused =
    "TCC0602: cannot use the pass secret %s (%s): the challenge is off, clients over a limit are refused";

/// The body of a challenge, for clients that do not follow the redirect by themselves (UTF-8).
inline constexpr std::string_view kChallengePage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>\xe8\xaf\xb7\xe7\xa8\x8d\xe5\x80\x99"
    "</title></head><body><p>\xe8\xaf\xb7\xe7\xa8\x8d\xe5\x80\x99\xef\xbc\x8c\xe6\xad\xa3\xe5\x9c\xa8"
    "\xe8\xbf\x94\xe5\x9b\x9e\xe9\xa1\xb5\xe9\x9d\xa2\xe3\x80\x82<a href=\"\">\xe7\xbb\xa7\xe7\xbb\xad"
    "</a></p></body></html>";

}  // namespace defense::texts
