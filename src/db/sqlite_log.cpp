/*
 * Installs a process-wide SQLite log callback that hands each SQLite record to the program's log.
 */
#include "db/sqlite_log.h"

#include <sqlite3.h>

#include "log/log.h"

namespace sorvane::db {

namespace {

void on_sqlite_log(void*, int code, const char* message) {
    // The low byte is the primary code, so SQLITE_NOTICE_RECOVER_WAL still logs at Info.
    int primary = code & 0xff;
    log::Level level = primary == SQLITE_NOTICE ? log::Level::Info : log::Level::Warn;
    log::write(level, "log", message ? message : "", {{"log.target", "sqlite3"}, {"code", code}});
}

}  // namespace

void forward_sqlite_log() {
    sqlite3_config(SQLITE_CONFIG_LOG, on_sqlite_log, nullptr);
}

}  // namespace sorvane::db
