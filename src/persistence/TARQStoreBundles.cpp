// Export and import bundles of workflows and documents.
#include "persistence/TARQStore.h"

#include "persistence/DocumentTable.h"
#include "core/JSONSyntax.h"
#include "persistence/WorkflowTable.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarq::persistence {

namespace {

const std::string kPermissionsCollection = "workflow-permissions";
const std::string kSchedulesCollection = "schedules";

struct StoredDocument {
    std::string collection;
    std::string id;
    double createdAt;
    double updatedAt;
    std::string json;
};

std::filesystem::filesystem_error fileError(const std::string& what,
                                            const std::filesystem::path& path, int error) {
    return std::filesystem::filesystem_error(what, path,
                                             std::error_code(error, std::generic_category()));
}

// Writes `contents` beside `destination` in an owner-only temporary file, then
// moves it over the destination, so that a failure leaves any earlier file whole.
void replaceAtomically(const std::filesystem::path& destination, const std::string& contents) {
    std::string pattern = destination.string() + ".tmp-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        throw fileError("cannot create the export file", destination, errno);
    const std::filesystem::path temporary = pattern;
    auto fail = [&](const char* what) {
        const int error = errno;
        ::close(fd);
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw fileError(what, destination, error);
    };
    for (std::size_t written = 0; written < contents.size();) {
        const auto result = ::write(fd, contents.data() + written, contents.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            fail("cannot write the export file");
        written += static_cast<std::size_t>(result);
    }
    if (::fsync(fd) != 0)
        fail("cannot write the export file");
    ::close(fd);
    std::error_code error;
    std::filesystem::rename(temporary, destination, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::filesystem::filesystem_error("cannot put the export file in place", destination,
                                                error);
    }
}

std::string readBundleFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw StoreError::invalidBundle(
            fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw StoreError::invalidBundle("cannot read " + path.string());
    return text;
}

// Why `text` is no JSON, in a sentence that points at the place, since the
// person has the file open to mend it. `readerText` is the reader's own
// account, for what the syntax walk does not see (bytes that are not UTF-8).
std::string unreadableBundleText(const std::string& text, const std::string& readerText) {
    if (text.find_first_not_of(" \t\n\r") == std::string::npos)
        return "it is empty.";
    if (const auto fault = firstJSONSyntaxFault(text)) {
        if (fault->atEnd)
            return fmt::format(
                "its JSON text breaks off at line {}, column {}, before it is complete.",
                fault->line, fault->column);
        return fmt::format("at line {}, column {}, its JSON text has {}, which cannot stand there.",
                           fault->line, fault->column, fault->foundText());
    }
    if (readerText.find("UTF-8") != std::string::npos)
        return "it is not UTF-8 text.";
    if (readerText.find("512") != std::string::npos)
        return "its JSON text is nested more than 512 levels deep.";
    return "its JSON text cannot be read.";
}

// The format and version are looked at before the rest, so that a foreign or
// newer file is named as such even when its other keys differ from ours.
StoreBundle decodeBundle(const std::string& text) {
    JSONValue json;
    try {
        json = JSONValue::parse(text);
    } catch (const JSONParseError& error) {
        throw StoreError::invalidBundle(unreadableBundleText(text, error.what()));
    }
    if (!json.isObject() || !json.find("format"))
        throw StoreError::invalidBundle(
            "it holds JSON, but not an export of workflows and settings.");
    if (const JSONValue* format = json.find("format");
        format && format->asString() && *format->asString() != StoreBundle::formatIdentifier)
        throw StoreError::invalidBundle("unexpected format " + *format->asString());
    if (const JSONValue* version = json.find("version")) {
        if (const auto number = version->intValue();
            number && *number > StoreBundle::currentVersion)
            throw StoreError::invalidBundle(
                fmt::format("bundle version {} is newer than this app supports ({})", *number,
                            StoreBundle::currentVersion));
    }
    try {
        return tarq::decode<StoreBundle>(json);
    } catch (const CodingError& error) {
        throw StoreError::invalidBundle(error.what());
    }
}

bool isUsable(const StoreBundle::Workflow& entry) {
    return !entry.row.id.empty() && !entry.versions.empty() &&
           std::all_of(entry.versions.begin(), entry.versions.end(), [](const auto& version) {
               return WorkflowTable::isKnownFormat(version.format);
           });
}

// A schedule from elsewhere must be switched on here, by the user.
JSONValue disabledSchedule(JSONValue value) {
    if (value.isObject()) {
        value.set("enabled", false);
        value.remove("nextFireAt");
    }
    return value;
}

void sortByVersion(std::vector<WorkflowVersionRow>& versions) {
    std::sort(versions.begin(), versions.end(),
              [](const auto& a, const auto& b) { return a.version < b.version; });
}

bool isLeftOut(const std::string& collection, const std::set<std::string>& excluded) {
    return excluded.contains(collection) || isSensitiveCollection(collection) ||
           isLocalStateCollection(collection);
}

} // namespace

MadeBundle TARQStore::makeBundle(const std::set<std::string>& excludingCollections,
                                 const TextRedaction& redact) {
    struct Stored {
        std::vector<StoreBundle::Workflow> workflows;
        std::vector<StoredDocument> documents;
    };
    // Read under the lock; scrubbed after it, since the redactor is not ours.
    auto stored = withDatabase([&](Database& db) {
        Stored read;
        WorkflowTable workflows(db);
        for (auto& row : workflows.all()) {
            auto versions = workflows.versions(row.id);
            read.workflows.push_back({std::move(row), std::move(versions)});
        }
        read.documents =
            db.query("SELECT collection, id, created_at, updated_at, json FROM documents ORDER BY "
                     "collection, id",
                     {}, [](const Row& row) {
                         return StoredDocument{row.text(0), row.text(1), row.real(2), row.real(3),
                                               row.text(4)};
                     });
        return read;
    });

    MadeBundle made;
    made.bundle.format = std::string(StoreBundle::formatIdentifier);
    made.bundle.version = StoreBundle::currentVersion;
    made.bundle.exportedAt = now();
    auto& summary = made.summary;

    std::sort(stored.workflows.begin(), stored.workflows.end(),
              [](const auto& a, const auto& b) { return a.row.id < b.row.id; });
    for (auto& entry : stored.workflows) {
        sortByVersion(entry.versions);
        for (auto& version : entry.versions) {
            version.source = scrubText(version.source, summary.redactedValues, redact);
            version.note = scrubText(version.note, summary.redactedValues, redact);
        }
        summary.workflowVersions += static_cast<std::int64_t>(entry.versions.size());
        made.bundle.workflows.push_back(std::move(entry));
    }

    std::set<std::string> leftOut;
    for (const auto& document : stored.documents) {
        if (isLeftOut(document.collection, excludingCollections)) {
            leftOut.insert(document.collection);
            continue;
        }
        JSONValue value;
        try {
            value = JSONValue::parse(document.json);
        } catch (const JSONParseError&) {
            throw StoreError::encoding(
                fmt::format("document {}/{} is not valid JSON", document.collection, document.id));
        }
        made.bundle.documents.push_back({document.collection, document.id,
                                         Date::fromReferenceSeconds(document.createdAt),
                                         Date::fromReferenceSeconds(document.updatedAt),
                                         scrubValue(value, summary.redactedValues, redact)});
    }
    summary.workflows = static_cast<std::int64_t>(made.bundle.workflows.size());
    summary.documents = static_cast<std::int64_t>(made.bundle.documents.size());
    summary.excludedCollections.assign(leftOut.begin(), leftOut.end());
    return made;
}

BundleSummary TARQStore::exportBundle(const std::filesystem::path& to,
                                      const std::set<std::string>& excludingCollections,
                                      const TextRedaction& redact) {
    auto made = makeBundle(excludingCollections, redact);
    const std::string text = encodeJSON(made.bundle).serialized(true);
    if (to.has_parent_path())
        std::filesystem::create_directories(to.parent_path());
    replaceAtomically(to, text);
    return made.summary;
}

BundleSummary TARQStore::importBundle(const std::filesystem::path& from, bool overwriteDocuments) {
    StoreBundle bundle = decodeBundle(readBundleFile(from));
    for (const auto& entry : bundle.workflows) {
        if (!isUsable(entry))
            throw StoreError::invalidBundle("workflow " + entry.row.id + " has no usable version");
    }

    BundleSummary summary;
    std::set<std::string> leftOut;
    std::set<std::string> touched;
    const Date time = now();
    withDatabase([&](Database& db) {
        db.transaction([&] {
            WorkflowTable workflows(db);
            DocumentTable documents(db);
            for (auto& entry : bundle.workflows) {
                auto& versions = entry.versions;
                sortByVersion(versions);
                const auto& row = entry.row;
                bool changed = false;
                if (const auto existing = workflows.find(row.id)) {
                    auto chosen =
                        std::find_if(versions.begin(), versions.end(), [&](const auto& v) {
                            return v.version == row.currentVersion;
                        });
                    if (chosen == versions.end())
                        chosen = std::prev(versions.end());
                    const auto saved =
                        workflows.save({row.id, row.name, chosen->source, chosen->format,
                                        chosen->note.empty() ? "Imported" : chosen->note},
                                       time);
                    changed = saved != existing->currentVersion;
                    summary.workflowVersions += changed ? 1 : 0;
                } else {
                    WorkflowRow inserted = row;
                    inserted.currentVersion = versions.back().version;
                    const bool holdsPublished =
                        row.publishedVersion &&
                        std::any_of(versions.begin(), versions.end(), [&](const auto& v) {
                            return v.version == *row.publishedVersion;
                        });
                    if (!holdsPublished)
                        inserted.publishedVersion.reset();
                    workflows.insertRow(inserted);
                    for (auto version : versions) {
                        version.workflowID = row.id;
                        workflows.insertVersion(version);
                    }
                    summary.workflowVersions += static_cast<std::int64_t>(versions.size());
                    changed = true;
                }
                // Content from elsewhere is reviewed afresh before it runs unattended.
                if (changed && documents.remove(kPermissionsCollection, row.id))
                    touched.insert(kPermissionsCollection);
                ++summary.workflows;
            }
            for (const auto& document : bundle.documents) {
                if (isSensitiveCollection(document.collection) ||
                    isLocalStateCollection(document.collection)) {
                    leftOut.insert(document.collection);
                    continue;
                }
                if (document.collection.empty() || document.id.empty())
                    continue;
                if (!overwriteDocuments && documents.contains(document.collection, document.id))
                    continue;
                const JSONValue value = document.collection == kSchedulesCollection
                                            ? disabledSchedule(document.value)
                                            : document.value;
                documents.upsert(document.collection, document.id, document.createdAt,
                                 document.updatedAt, value);
                touched.insert(document.collection);
                ++summary.documents;
            }
        });
    });

    for (const auto& entry : bundle.workflows)
        m_hub.publish(StoreChange::workflow(entry.row.id));
    for (const auto& collection : touched)
        m_hub.publish(StoreChange::collection(collection));
    summary.excludedCollections.assign(leftOut.begin(), leftOut.end());
    return summary;
}

} // namespace tarq::persistence
