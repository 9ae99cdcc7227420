#pragma once

#include "httpd.h"

namespace defense {
class Engine;
class LockRegistry;
}  // namespace defense

namespace defense::host {
struct RequestCounts;
}

namespace defense::apache {

/// Asks the engine about one request, early, before any other module serves it: DECLINED lets
/// it through; a refusal or redirect is answered here. A request counted as in progress is
/// finished by a cleanup of the request's pool, however the request ends.
/// A request that locks its client is noted in `locks` (may be null) for the list of locked
/// clients; every decided request is counted in `counts` (may be null).
int CheckRequest(request_rec* r, const Engine& engine, LockRegistry* locks = nullptr,
                 host::RequestCounts* counts = nullptr);

/// The quick handler that answers a request CheckRequest chose to challenge (302 back to the same
/// address with the pass cookie), keeping the connection; DECLINED for every other request.
int AnswerChallenge(request_rec* r, int lookup);

}  // namespace defense::apache
