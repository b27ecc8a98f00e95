#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "ai/whisper_log.h"
#include "app/run.h"
#include "db/sqlite_log.h"
#include "log/log.h"
#include "log/log_buffer.h"
#include "log/setup.h"
#include "platform/freed_memory.h"
#include "platform/gtk_shell.h"

int main(int argc, char** argv) {
    // A closed pipe on standard output, or a peer that hangs up on a socket, must not end
    // the process: writes report the error instead.
    std::signal(SIGPIPE, SIG_IGN);
    const bool keeps_freed_memory = sorvane::platform::keep_freed_memory_for_reuse();

    auto options = sorvane::platform::read_shell_options(std::span<const char* const>(argv + 1, argv + argc));
    if (!options) {
        std::fprintf(stderr, "sorvane: %s\n", options.error().c_str());
        return 2;
    }

    auto log_buffer = sorvane::log::LogBuffer::create();
    if (!sorvane::log::install_logging(log_buffer)) {
        std::fputs("failed to set global default subscriber\n", stderr);
        return EXIT_FAILURE;
    }
    sorvane::db::forward_sqlite_log();
    sorvane::ai::forward_whisper_log();
    sorvane::log::info("sorvane_lib", "sorvane starting", {{"version", SORVANE_VERSION}});
    if (!keeps_freed_memory) sorvane::log::warn("sorvane_lib", "the C library refused to keep freed memory for reuse");

    sorvane::platform::GtkShell shell(*options);
    auto ran = sorvane::app::run(log_buffer, shell);
    if (!ran) std::fprintf(stderr, "sorvane: %s\n", ran.error().c_str());
    // run() has stopped and waited for the background work. End here all the same, without the
    // static destructors of the libraries behind the window. Every database change is already
    // committed; files still queued stay 'pending' and wait to be queued again.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(ran ? EXIT_SUCCESS : EXIT_FAILURE);
}
