#include "persistence/StorageFailure.h"

#include "persistence/SQLiteError.h"

#include <fmt/format.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

namespace tarq::persistence {

namespace {

using Cause = StorageFailure::Cause;

constexpr int kSQLitePrimaryMask = 0xff;
constexpr int kSQLiteReadOnly = 8;
constexpr int kSQLiteIOError = 10;
constexpr int kSQLiteFull = 13;
constexpr int kSQLiteReadError = 266;      // SQLITE_IOERR_READ
constexpr int kSQLiteShortReadError = 522; // SQLITE_IOERR_SHORT_READ

std::optional<Cause> sqliteCause(const SQLiteError& error) {
    switch (error.code & kSQLitePrimaryMask) {
    case kSQLiteFull:
        return Cause::full;
    case kSQLiteReadOnly:
        return Cause::readOnly;
    case kSQLiteIOError:
        if (error.code == kSQLiteReadError || error.code == kSQLiteShortReadError)
            return std::nullopt;
        return Cause::failedWrite;
    default:
        return std::nullopt;
    }
}

std::optional<Cause> systemCause(const std::error_code& code, WriteAttempt attempt) {
    if (code.category() != std::generic_category() && code.category() != std::system_category())
        return std::nullopt;
    switch (code.value()) {
    case ENOSPC:
    case EDQUOT:
        return Cause::full;
    case EROFS:
        return Cause::readOnly;
    case EIO:
        return Cause::failedWrite;
    case EACCES:
    case EPERM:
        if (attempt == WriteAttempt::other)
            return std::nullopt;
        return Cause::notPermitted;
    default:
        return std::nullopt;
    }
}

// The folder a file-system error is about: the path itself when it is a
// folder (making or guarding one), else the folder that holds it.
std::optional<std::filesystem::path> folderOf(const std::filesystem::path& path) {
    if (path.empty())
        return std::nullopt;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        return path;
    return path.parent_path();
}

bool isWithin(const std::filesystem::path& folder, const std::filesystem::path& root) {
    if (root.empty())
        return false;
    const auto relative = folder.lexically_normal().lexically_relative(root.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

std::string capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// What was kept, with its trailing space; nothing where the call may have
// stored part of its work.
std::string kept(WriteAttempt attempt, const PartialWrite* partial) {
    if (partial)
        return fmt::format("{}; {}. ", capitalized(partial->stored()), partial->notDone());
    switch (attempt) {
    case WriteAttempt::save:
        return "Nothing was written; your edit is still here. ";
    case WriteAttempt::exportFile:
        return "Nothing was written. ";
    case WriteAttempt::start:
        return "Nothing was changed. ";
    case WriteAttempt::run:
    case WriteAttempt::other:
        return {};
    }
    std::unreachable();
}

std::string innerText(const std::string& stored, const std::string& notDone) {
    std::string text = capitalized(stored) + "; " + notDone;
    if (const auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            text += fmt::format(" ({})", error.what());
        } catch (...) {
        }
    }
    return text + ".";
}

std::string again(WriteAttempt attempt) {
    switch (attempt) {
    case WriteAttempt::save:
        return "save again.";
    case WriteAttempt::run:
        return "run it again.";
    case WriteAttempt::exportFile:
        return "save again.";
    case WriteAttempt::start:
        return "choose Try again.";
    case WriteAttempt::other:
        return "try again.";
    }
    std::unreachable();
}

} // namespace

PartialWrite::PartialWrite(std::string stored, std::string notDone)
    : std::runtime_error(innerText(stored, notDone)), m_stored(std::move(stored)),
      m_notDone(std::move(notDone)) {}

std::optional<StorageFailure> storageFailure(const std::exception& error, WriteAttempt attempt) {
    if (const auto* sqlite = dynamic_cast<const SQLiteError*>(&error)) {
        if (const auto cause = sqliteCause(*sqlite))
            return StorageFailure{*cause, std::nullopt};
        return std::nullopt;
    }
    if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        if (const auto cause = systemCause(file->code(), attempt))
            return StorageFailure{*cause, folderOf(file->path1())};
        return std::nullopt;
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        if (const auto cause = systemCause(system->code(), attempt))
            return StorageFailure{*cause, std::nullopt};
    // A module's own error may carry the system's beneath it.
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error); nested && nested->nested_ptr()) {
        try {
            nested->rethrow_nested();
        } catch (const std::exception& inner) {
            return storageFailure(inner, attempt);
        } catch (...) {
        }
    }
    return std::nullopt;
}

std::string storageFailureText(const StorageFailure& failure, WriteAttempt attempt,
                               const std::filesystem::path& dataFolder,
                               const PartialWrite* partial) {
    const bool inDataFolder = !failure.folder || *failure.folder == dataFolder ||
                              isWithin(*failure.folder, dataFolder);
    const std::string place =
        inDataFolder ? std::string("TARQ's data folder") : fmt::format("the folder {}", failure.folder->string());
    std::string cause;
    std::string remedy;
    switch (failure.cause) {
    case Cause::full:
        cause = fmt::format("The disk that holds {} is full.", place);
        remedy = "Free some space on that disk, then ";
        break;
    case Cause::readOnly:
        cause = capitalized(fmt::format("{} cannot be written: its disk is read-only.", place));
        remedy = inDataFolder ? "Make that disk writable, then "
                              : "Choose another folder, or make this disk writable, then ";
        break;
    case Cause::notPermitted:
        cause = capitalized(fmt::format("{} cannot be written: this account may not write there.", place));
        remedy = inDataFolder ? "Give this account write access to it, then "
                              : "Choose another folder, or give this account write access to this one, then ";
        break;
    case Cause::failedWrite:
        cause = fmt::format("The disk that holds {} reported an error while TARQ wrote to it.", place);
        remedy = "Check that disk, then ";
        break;
    }
    return fmt::format("{} {}{}{}", cause, kept(attempt, partial), remedy, again(attempt));
}

std::optional<std::string> describeStorageFailure(const std::exception& error, WriteAttempt attempt,
                                                  const std::filesystem::path& dataFolder) {
    if (const auto failure = storageFailure(error, attempt))
        return storageFailureText(*failure, attempt, dataFolder,
                                  dynamic_cast<const PartialWrite*>(&error));
    return std::nullopt;
}

} // namespace tarq::persistence
