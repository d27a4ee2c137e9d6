#pragma once

#include "persistence/Database.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tarq::test {

// Overwrites the cell pointers of page `page` (4096-byte pages).
inline void damagePage(const std::filesystem::path& path, int page) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 * (page - 1) + 100);
    file << std::string(300, '\xff');
}

// A database whose file opens but fails the integrity check: a table of a few
// pages (more with more rows, which the check then takes longer over), then the
// cell pointers of one of its pages overwritten.
inline void writeDamagedDatabase(const std::filesystem::path& path, std::int64_t rows = 2000) {
    {
        persistence::Database db(path.string(), 1000);
        db.exec("PRAGMA page_size = 4096; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
        db.transaction([&] {
            for (std::int64_t i = 0; i < rows; ++i)
                db.run("INSERT INTO t(v) VALUES (?)", {"value " + std::to_string(i)});
        });
    }
    damagePage(path, 4);
}

// A damaged file beside a valid write-ahead log that holds commits the file
// lacks: table `kept` with `keptRows` rows lives only in the "-wal" (its
// "-shm" beside it), as when a process stopped before its checkpoint. Table
// `t`, written out to the file before, has a damaged page there.
inline void writeDamagedDatabaseWithLog(const std::filesystem::path& path, int keptRows) {
    const auto scratch = std::filesystem::path(path.string() + ".scratch");
    {
        persistence::Database db(scratch.string(), 1000);
        db.exec("PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; "
                "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
        db.transaction([&] {
            for (int i = 0; i < 2000; ++i)
                db.run("INSERT INTO t(v) VALUES (?)", {"value " + std::to_string(i)});
        });
        db.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = 0; "
                "CREATE TABLE kept(id INTEGER PRIMARY KEY, v TEXT)");
        for (int i = 0; i < keptRows; ++i)
            db.run("INSERT INTO kept(v) VALUES (?)", {"commit " + std::to_string(i)});
        // Copied while the connection is open: closing it would check the log into the file.
        for (const std::string_view suffix : {"", "-wal", "-shm"})
            std::filesystem::copy_file(scratch.string() + std::string(suffix),
                                       path.string() + std::string(suffix));
    }
    for (const std::string_view suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(scratch.string() + std::string(suffix));
    damagePage(path, 4);
}

} // namespace tarq::test
