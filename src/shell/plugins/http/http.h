#pragma once
// HTTP requests on behalf of the page (its AI clients), performed natively and held to the grant's URL scope.
#include <memory>

#include "shell/app.h"

namespace marglets::shell {

// Name "http". Commands:
//   fetch {clientConfig: {method, url, headers: [[name, value]...], data?: [bytes], connectTimeout? (ms),
//          maxRedirections?}}                → rid (the request goes out at once)
//   fetch_send {rid}                          → {status, statusText, url, headers: [[name, value]...], rid}
//                                               as soon as the final response's head has arrived (at
//                                               once when it came before), or the failure before it
//   fetch_read_body {rid}                     → {chunk, done: false} when body bytes arrived (waits
//                                               for some; a chunk under 16 KiB as numbers, a larger one
//                                               as bytes), then {done: true}; the id is then forgotten
//   fetch_cancel {rid}                        → null; aborts the request at any stage
//   fetch_cancel_body {rid}                   → null; aborts the body of a request whose head arrived
// Redirects are followed hop by hop, each held to the same scope.
std::unique_ptr<Plugin> http_plugin();

}  // namespace marglets::shell
