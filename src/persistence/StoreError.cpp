#include "persistence/StoreError.h"

#include <fmt/format.h>

#include <utility>

namespace tarq::persistence {

namespace {

struct Describe {
    std::string operator()(const StoreError::NewerSchema& error) const {
        return fmt::format("This database uses schema {}, newer than this version supports ({}). "
                           "Update TARQ OS Automation; the file was not modified.",
                           error.found, error.supported);
    }
    std::string operator()(const StoreError::NotFound& error) const {
        return error.what + " was not found.";
    }
    std::string operator()(const StoreError::InvalidArgument& error) const { return error.message; }
    std::string operator()(const StoreError::InvalidBundle& error) const {
        return "The file is not a valid TARQ export: " + error.detail;
    }
    std::string operator()(const StoreError::FileExists& error) const {
        return "A file already exists at " + error.path +
               ". Choose another name; nothing was overwritten.";
    }
    std::string operator()(const StoreError::Encoding& error) const {
        return "Could not encode or decode stored data: " + error.detail;
    }
};

} // namespace

StoreError::StoreError(Case errorCase)
    : m_case(std::move(errorCase)), m_description(std::visit(Describe{}, m_case)) {}

StoreError StoreError::newerSchema(std::int64_t found, std::int64_t supported) {
    return StoreError(NewerSchema{found, supported});
}
StoreError StoreError::notFound(std::string what) {
    return StoreError(NotFound{std::move(what)});
}
StoreError StoreError::invalidArgument(std::string message) {
    return StoreError(InvalidArgument{std::move(message)});
}
StoreError StoreError::invalidBundle(std::string detail) {
    return StoreError(InvalidBundle{std::move(detail)});
}
StoreError StoreError::fileExists(std::string path) {
    return StoreError(FileExists{std::move(path)});
}
StoreError StoreError::encoding(std::string detail) {
    return StoreError(Encoding{std::move(detail)});
}

} // namespace tarq::persistence
