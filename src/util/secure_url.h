// Which addresses may carry a secret or an unchecked download.
#pragma once

#include <string_view>

namespace sorvane::util {

// True for an https address, or a plain http address of this machine (127.0.0.1, [::1],
// localhost), that holds no user information. The address is read by libcurl's own parser,
// so the host judged here is the host libcurl connects to: "http://localhost:x@evil.example"
// names the user "localhost" at evil.example. An address without a scheme is refused.
bool is_https_or_loopback_url(std::string_view url);

}  // namespace sorvane::util
