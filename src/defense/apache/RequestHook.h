#pragma once

#include "httpd.h"

namespace defense {
class Engine;
}

namespace defense::apache {

/// Asks the engine about one request, early, before any other module serves it: DECLINED lets
/// it through; a refusal or redirect is answered here. A request counted as in progress is
/// finished by a cleanup of the request's pool, however the request ends.
int CheckRequest(request_rec* r, const Engine& engine);

/// The quick handler that answers a request CheckRequest chose to challenge (302 back to the same
/// address with the pass cookie), keeping the connection; DECLINED for every other request.
int AnswerChallenge(request_rec* r, int lookup);

}  // namespace defense::apache
