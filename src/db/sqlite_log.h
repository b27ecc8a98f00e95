// SQLite's records go to our log (target "log", field log.target "sqlite3") instead of being
// dropped.
#pragma once

namespace sorvane::db {

// Must run before SQLite is first used: SQLite takes its log callback only then.
void forward_sqlite_log();

}  // namespace sorvane::db
