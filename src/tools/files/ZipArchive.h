#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::tools {

// Why a zip package could not be read or written; what() is libzip's text.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An entry held more bytes than the reader was allowed to take from it.
class ZipLimitError : public ZipError {
public:
    ZipLimitError() : ZipError("the entry is larger than its limit") {}
};

// One entry of a zip package as its central directory lists it.
struct ZipEntry {
    std::string name;
    std::uint64_t size = 0; // uncompressed
    bool isDirectory = false; // the name ends with "/"
    bool isSymlink = false;   // Unix mode bits in the external attributes say link
    mode_t mode = 0;          // Unix permission bits, 0 when none were recorded
    bool encrypted = false;
};

// Reads a zip package with libzip. One object per package; one thread at a time.
class ZipReader {
public:
    // Throws ZipError when the file is no readable zip package.
    explicit ZipReader(const std::string& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    std::uint64_t count() const;
    ZipEntry entry(std::uint64_t index) const;
    // The index of the entry named exactly `name`.
    std::optional<std::uint64_t> find(const std::string& name) const;
    // The entry's bytes; ZipError when it cannot be read (damaged, encrypted),
    // ZipLimitError when it holds more than `maxBytes`. Checks `stop` between
    // chunks (CancellationError).
    std::string read(std::uint64_t index, std::uint64_t maxBytes, std::stop_token stop) const;
    // Streams the entry's bytes to the open descriptor `fd`; returns how many
    // were written. Same failures as read; at most `maxBytes` are written.
    std::uint64_t extractTo(std::uint64_t index, int fd, std::uint64_t maxBytes,
                            std::stop_token stop) const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

// Writes a new zip package with libzip: entries are added, then close()
// compresses and writes the whole file. Used on one thread.
class ZipWriter {
public:
    // Creates the package at `path`, which must not exist. Throws ZipError.
    explicit ZipWriter(const std::string& path);
    ~ZipWriter(); // discards an unclosed package
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void addDirectory(const std::string& name, mode_t mode);
    // The file's contents are read when close() runs.
    void addFile(const std::string& name, const std::string& sourcePath, mode_t mode);
    void addSymlink(const std::string& name, const std::string& target);
    // Writes the package; a stop ends it with CancellationError and no file.
    void close(std::stop_token stop);

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

} // namespace tarq::tools
