#pragma once

#include "httpd.h"

namespace defense::apache {

/// Notes in the error log each place of the configuration where the remote-address module is told
/// to take the client's address from a header (RemoteIPHeader) without a list of the proxies it may
/// believe: it then believes every client, and any client can name a fresh address per request.
void WarnAboutUntrustedAddressHeaders(server_rec* server);

}  // namespace defense::apache
