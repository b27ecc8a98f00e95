// The email.conf reader on arbitrary text: a configuration with every value set, or an error.
#include <cstdlib>
#include <string_view>

#include "commands/email_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = sorvane::commands::parse_email_config(text, "email.conf");
    if (config && (config->api_key.empty() || config->from.empty() || config->to.empty() ||
                   config->api_url.empty() || config->api_url.ends_with('/')))
        std::abort();
    return 0;
}
