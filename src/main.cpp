#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "log/log.h"
#include "log/log_buffer.h"
#include "log/setup.h"

int main() {
    // A closed pipe on standard output, or a peer that hangs up on a socket, must not end
    // the process: writes report the error instead.
    std::signal(SIGPIPE, SIG_IGN);

    auto log_buffer = sorvane::log::LogBuffer::create();
    if (!sorvane::log::install_logging(log_buffer)) {
        std::fputs("failed to set global default subscriber\n", stderr);
        return EXIT_FAILURE;
    }
    sorvane::log::info("sorvane_lib", "sorvane starting", {{"version", SORVANE_VERSION}});
    return EXIT_SUCCESS;
}
