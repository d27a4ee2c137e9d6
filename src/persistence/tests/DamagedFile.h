#pragma once

#include "persistence/Database.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace tarq::test {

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
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 * 3 + 100);
    file << std::string(300, '\xff');
}

} // namespace tarq::test
