#pragma once
// Reading an agent's SQLite database without creating or writing anything
// beside it. Even a read-only connection takes part in SQLite's locking and
// makes the "-shm" index (and an empty "-wal") next to a database in WAL
// mode, so:
//  - a database with neither "-wal" nor "-journal" beside it (nobody is
//    writing it) is opened immutable, which locks nothing and creates nothing;
//  - one that is being written is copied with its log into a private folder
//    under the program's data folder, the copy is brought to a plain
//    self-contained file there (the log's committed frames folded in, a hot
//    journal rolled back), and the copy is opened immutable instead.
// A copy serves every read while the database's stamp (its size and
// modification time, and its side files') holds, so a large store is copied
// at most once per change; several threads asking at once share one copy.
// Copies live in a folder of this process's own, removed at exit; folders
// left by a run that crashed are removed at the first copy of the next one.

#include <string>

#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk::sources::db_snapshot {

// A read-only connection on the database at `path` as it stands now, with
// no file created, locked or written beside it.
Result<sqlite::Database> open(const std::string& path);

// The folder every process's copies live under: "agent-db-copies" in the
// program's data folder.
Result<std::string> copies_root();

// Removes this process's copies and its folder (what exit does); later
// reads make fresh ones.
void remove_copies();

}  // namespace tk::sources::db_snapshot
