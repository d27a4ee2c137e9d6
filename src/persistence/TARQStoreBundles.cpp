// Export and import bundles of workflows and documents.
#include "persistence/TARQStore.h"

#include "core/JSONSyntax.h"
#include "persistence/DocumentTable.h"
#include "persistence/RestoreSteps.h"
#include "persistence/WorkflowTable.h"

#include "core/Cancellation.h"
#include "core/SHA256.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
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

// A database file made by the backup ("SQLite format 3" and a NUL byte).
bool isDatabaseFile(const std::string& text) {
    static constexpr std::string_view kHeader{"SQLite format 3\0", 16};
    return std::string_view(text).starts_with(kHeader);
}

// The format and version are looked at before the rest, so that a foreign or
// newer file is named as such even when its other keys differ from ours.
StoreBundle decodeBundle(const std::string& text, const std::filesystem::path& from) {
    if (isDatabaseFile(text))
        throw StoreError::invalidBundle(fmt::format(
            "it is a database backup, which Import… does not read. {} To bring workflows and "
            "settings over instead, choose a file made with Export….",
            restoreSteps(from, "tarq.sqlite")));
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

void sortByVersion(std::vector<WorkflowVersionRow>& versions) {
    std::sort(versions.begin(), versions.end(),
              [](const auto& a, const auto& b) { return a.version < b.version; });
}

// The switch and the firing record of a schedule belong to this computer.
const std::array<const char*, 5> kLocalScheduleKeys{"enabled", "paused", "lastFiredAt",
                                                    "nextFireAt", "lastEvaluatedAt"};

// A schedule new here must be switched on here, by the user; one stored
// already keeps its switch and the record of its firings, so that importing
// a file again changes neither.
JSONValue importedSchedule(JSONValue value, const std::optional<JSONValue>& stored) {
    if (!value.isObject())
        return value;
    if (!stored || !stored->isObject()) {
        value.set("enabled", false);
        value.remove("nextFireAt");
        return value;
    }
    const bool sameTrigger = [&] {
        const JSONValue* ours = stored->find("trigger");
        const JSONValue* theirs = value.find("trigger");
        return ours && theirs && *ours == *theirs;
    }();
    for (const char* key : kLocalScheduleKeys) {
        // A new trigger is timed afresh by the scheduler.
        if (std::string_view(key) == "nextFireAt" && !sameTrigger) {
            value.remove(key);
            continue;
        }
        if (const JSONValue* kept = stored->find(key))
            value.set(key, *kept);
        else
            value.remove(key);
    }
    return value;
}

bool isSwitchedOn(const JSONValue& schedule) {
    const JSONValue* enabled = schedule.isObject() ? schedule.find("enabled") : nullptr;
    return !enabled || enabled->boolValue().value_or(true);
}

// One document of the bundle as the import treats it.
struct DocumentStep {
    const StoreBundle::Document* entry = nullptr;
    JSONValue value; // what is written
    bool exists = false;
    bool differs = true; // from the stored one
};

// One workflow entry of the bundle as the import treats it.
struct WorkflowStep {
    const StoreBundle::Workflow* entry = nullptr;
    std::optional<WorkflowRow> existing;
    const WorkflowVersionRow* chosen = nullptr; // existing workflows: the version saved
};

// What importing `bundle` does to the store behind `db`, read without
// writing: the import follows it, and the preview tells it.
struct ImportPlan {
    std::vector<WorkflowStep> workflows;
    std::vector<DocumentStep> documents;
    std::set<std::string> leftOut;
    BundlePreview preview;
    std::string basis; // as PreparedImport's
};

// The note of a version an import writes: that it came from an import, its
// own date (it is dated when imported here) and its own note. A version
// imported before, elsewhere, already says so and keeps its words.
std::string importedNote(const WorkflowVersionRow& version) {
    constexpr std::string_view kMark = "Imported · made ";
    if (version.note.starts_with(kMark))
        return version.note;
    std::string made;
    try {
        const std::string iso = version.createdAt.iso8601(); // "2026-12-30T15:22:00Z"
        made = fmt::format("{} {} UTC", iso.substr(0, 10), iso.substr(11, 5));
    } catch (const std::out_of_range&) {
        return version.note.empty() ? "Imported" : "Imported · " + version.note;
    }
    return fmt::format("{}{}{}", kMark, made, version.note.empty() ? "" : " · " + version.note);
}

// A schedule without what belongs to this computer: what an import replaces of it.
JSONValue withoutLocalScheduleKeys(JSONValue value) {
    if (value.isObject())
        for (const char* key : kLocalScheduleKeys)
            value.remove(key);
    return value;
}

// `bundle`'s versions are ascending (checkedBundle sorts them).
ImportPlan planImport(Database& db, const StoreBundle& bundle, bool overwriteDocuments) {
    ImportPlan plan;
    WorkflowTable workflows(db);
    DocumentTable documents(db);
    SHA256 basis;
    const auto fingerprint = [&basis](std::string_view text) {
        basis.update(std::to_string(text.size()));
        basis.update(":");
        basis.update(text);
    };
    for (const auto& entry : bundle.workflows) {
        const auto& versions = entry.versions;
        WorkflowStep step{&entry, workflows.find(entry.row.id), nullptr};
        if (step.existing) {
            auto chosen = std::find_if(versions.begin(), versions.end(), [&](const auto& v) {
                return v.version == entry.row.currentVersion;
            });
            step.chosen = chosen == versions.end() ? &versions.back() : &*chosen;
            const auto current = workflows.version(entry.row.id, std::nullopt);
            const bool newVersion = !current || current->source != step.chosen->source ||
                                    current->format != step.chosen->format;
            const bool renamed = step.existing->name != entry.row.name;
            if (newVersion || renamed) {
                plan.preview.changedWorkflows.push_back(
                    {entry.row.id, entry.row.name,
                     renamed ? std::optional(step.existing->name) : std::nullopt, newVersion});
                fingerprint(entry.row.id);
                fingerprint(step.existing->name);
                fingerprint(std::to_string(step.existing->currentVersion));
            } else {
                plan.preview.unchangedWorkflows.push_back(entry.row.name);
            }
        } else {
            plan.preview.newWorkflows.push_back(entry.row.id);
        }
        plan.workflows.push_back(step);
    }
    for (const auto& document : bundle.documents) {
        if (isSensitiveCollection(document.collection) ||
            isLocalStateCollection(document.collection)) {
            plan.leftOut.insert(document.collection);
            continue;
        }
        if (document.collection.empty() || document.id.empty())
            continue;
        const auto storedText = documents.json(document.collection, document.id);
        if (storedText && !overwriteDocuments)
            continue;
        std::optional<JSONValue> stored;
        if (storedText) {
            try {
                stored = JSONValue::parse(*storedText);
            } catch (const JSONParseError&) {
                // Replaced as any other content would be.
            }
        }
        DocumentStep step{&document, document.value, storedText.has_value(), true};
        const bool schedule = document.collection == kSchedulesCollection;
        if (schedule) {
            step.value = importedSchedule(document.value, stored);
            if (!stored && isSwitchedOn(document.value))
                ++plan.preview.schedulesSwitchedOff;
        }
        step.differs = !stored || *stored != step.value;
        const DocumentKey key{document.collection, document.id};
        if (!step.exists) {
            plan.preview.addedDocuments.push_back(key);
        } else if (step.differs) {
            plan.preview.replacedDocuments.push_back(key);
            fingerprint(document.collection);
            fingerprint(document.id);
            fingerprint(schedule && stored ? withoutLocalScheduleKeys(*stored).serialized(false)
                                           : *storedText);
        }
        plan.documents.push_back(std::move(step));
    }
    std::sort(plan.preview.addedDocuments.begin(), plan.preview.addedDocuments.end());
    std::sort(plan.preview.replacedDocuments.begin(), plan.preview.replacedDocuments.end());
    plan.basis = basis.finishHex();
    return plan;
}

StoreBundle checkedBundle(const std::filesystem::path& from) {
    StoreBundle bundle = decodeBundle(readBundleFile(from), from);
    for (auto& entry : bundle.workflows) {
        if (!isUsable(entry))
            throw StoreError::invalidBundle("workflow " + entry.row.id + " has no usable version");
        sortByVersion(entry.versions);
    }
    return bundle;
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

BundlePreview TARQStore::previewBundle(const std::filesystem::path& from,
                                      bool overwriteDocuments) {
    return prepareImport(from, overwriteDocuments).preview;
}

PreparedImport TARQStore::prepareImport(const std::filesystem::path& from,
                                        bool overwriteDocuments) {
    auto bundle = std::make_shared<const StoreBundle>(checkedBundle(from));
    auto plan = withReader([&](Database& db) { return planImport(db, *bundle, overwriteDocuments); });
    return PreparedImport{std::move(bundle), overwriteDocuments, std::move(plan.preview),
                          std::move(plan.basis)};
}

BundleSummary TARQStore::importBundle(const std::filesystem::path& from, bool overwriteDocuments) {
    return *importPlanned(prepareImport(from, overwriteDocuments), false, nullptr, {});
}

std::expected<BundleSummary, PreparedImport>
TARQStore::importPrepared(const PreparedImport& prepared, const ImportProgressCallback& progress,
                          std::stop_token stop) {
    return importPlanned(prepared, true, progress, std::move(stop));
}

std::expected<BundleSummary, PreparedImport>
TARQStore::importPlanned(const PreparedImport& prepared, bool asConfirmed,
                         const ImportProgressCallback& progress, std::stop_token stop) {
    assert(prepared.bundle && "a prepared import holds its bundle");
    const StoreBundle& bundle = *prepared.bundle;
    ImportProgress done{ImportProgress::Stage::writing, 0,
                        static_cast<std::int64_t>(bundle.workflows.size() + bundle.documents.size())};
    const auto advance = [&] {
        if (stop.stop_requested())
            throw CancellationError();
        ++done.done;
        if (progress)
            progress(done);
    };
    if (stop.stop_requested())
        throw CancellationError();

    BundleSummary summary;
    std::set<std::string> touched;
    ImportPlan plan;
    bool moved = false;
    const Date time = now();
    withDatabase([&](Database& db) {
        db.transaction([&] {
            plan = planImport(db, bundle, prepared.overwriteDocuments);
            // What was stored while the person looked at the question is not
            // replaced without a word.
            if (asConfirmed && (plan.preview != prepared.preview || plan.basis != prepared.basis)) {
                moved = true;
                return;
            }
            WorkflowTable workflows(db);
            DocumentTable documents(db);
            for (const auto& step : plan.workflows) {
                const auto& row = step.entry->row;
                const auto& versions = step.entry->versions;
                bool changed = false;
                if (step.existing) {
                    const auto& chosen = *step.chosen;
                    // Without a seen version a save is never refused.
                    const auto saved = *workflows.save(
                        {row.id, row.name, chosen.source, chosen.format, importedNote(chosen)}, time);
                    changed = saved != step.existing->currentVersion;
                    summary.workflowVersions += changed ? 1 : 0;
                } else {
                    // Dated here and now, as a version saved here is; the
                    // file's dates stay in the notes.
                    WorkflowRow inserted = row;
                    inserted.createdAt = time;
                    inserted.updatedAt = time;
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
                        version.note = importedNote(version);
                        version.createdAt = time;
                        workflows.insertVersion(version);
                    }
                    summary.workflowVersions += static_cast<std::int64_t>(versions.size());
                    changed = true;
                }
                // Content from elsewhere is reviewed afresh before it runs unattended.
                if (changed && documents.remove(kPermissionsCollection, row.id))
                    touched.insert(kPermissionsCollection);
                ++summary.workflows;
                advance();
            }
            for (const auto& step : plan.documents) {
                const auto& document = *step.entry;
                documents.upsert(document.collection, document.id, document.createdAt,
                                 document.updatedAt, step.value);
                touched.insert(document.collection);
                ++summary.documents;
                advance();
            }
        });
    });
    if (moved)
        return std::unexpected(PreparedImport{prepared.bundle, prepared.overwriteDocuments,
                                              std::move(plan.preview), std::move(plan.basis)});

    for (const auto& entry : bundle.workflows)
        m_hub.publish(StoreChange::workflow(entry.row.id));
    for (const auto& collection : touched)
        m_hub.publish(StoreChange::collection(collection));
    summary.excludedCollections.assign(plan.leftOut.begin(), plan.leftOut.end());
    summary.changes = std::move(plan.preview);
    return summary;
}

} // namespace tarq::persistence
