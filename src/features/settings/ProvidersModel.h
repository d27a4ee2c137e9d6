#pragma once

#include "services/AppSettings.h"
#include "services/ProviderHub.h"

#include "core/ModelTypes.h"
#include "core/ProviderID.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::settings {

// What the provider screens (the Providers pane, the first-run wizard) show
// about each model vendor: the stored key's source and masked form, the model
// catalogue, the last connection test, and the errors and busy flags of the
// key, catalogue and test operations. A pasted key only passes through on its
// way to the hub; nothing of it but the masked form is kept.
//
// Main thread only. Every hub call runs on a worker (the kit's
// runInBackground) and its result is applied on the main thread; an
// operation's optional `done` runs there when it has finished. No operation
// throws: failures become `keyError`, a failed ConnectionTest or the
// catalogue's fallback reason. Operations are not serialised against each
// other: two on one provider both write their fields, the later write wins;
// screens disable controls through the busy flags. `stateChanged` fires after
// every change of a provider's state, with that provider's raw id.
class ProvidersModel : public QObject {
    Q_OBJECT
public:
    struct ConnectionTest {
        ModelRef model; // empty model id when no model could be chosen
        bool ok = false;
        std::int64_t latencyMs = 0;
        std::optional<std::string> message; // in our words, already redacted
        std::optional<std::string> detail;  // what the vendor said, already redacted
        bool operator==(const ConnectionTest&) const = default;
    };

    struct State {
        std::optional<std::string> masked; // none without a key
        services::KeySource source = services::KeySource::none;
        bool keyRead = false;          // source and masked come from a reload, not the defaults
        // The keyring could not be read at the last reload: source, masked and
        // keyRefused are then what it told before (keyLastKnown), or the
        // defaults when it never answered; keyProblem says why.
        bool keyUnreadable = false;
        bool keyLastKnown = false;
        std::optional<std::string> keyProblem;
        std::vector<ModelInfo> models; // sorted by display name
        std::optional<std::string> catalogError; // why the live list was not available
        // The hub's verdict on the key: the vendor refused it in a listing or
        // a test; cleared by a request the vendor judges the key by and by
        // every key change.
        bool keyRefused = false;
        bool catalogLoaded = false; // since creation or the last key change
        bool loadingCatalog = false;
        std::optional<ConnectionTest> test;
        bool testing = false;
        std::optional<std::string> keyError; // redacted; never holds the pasted key
        bool saving = false;
        bool operator==(const State&) const = default;
    };

    using Done = std::function<void()>;

    // `hub` outlives the model and every operation it started.
    explicit ProvidersModel(services::ProviderHub& hub, QObject* parent = nullptr);

    // The provider's state, or a default one when it has none.
    State state(const ProviderID& provider) const;
    const std::map<ProviderID, State>& states() const noexcept { return m_states; }

    // Reads the key state (source, masked key and the hub's verdict on the
    // key) of every vendor of ProviderID::all, one after another; nothing
    // else changes. While a key cannot be read, the keyring is asked every
    // kKeyringWatch whether it answers again, and the keys are read again as
    // soon as it does.
    void reload(Done done = nullptr);
    static constexpr std::chrono::milliseconds kKeyringWatch{500};
    // The catalogue through the hub (its cache unless `refresh`), sorted by
    // display name case-insensitively in the user's collation, stable for
    // equal names. A live list that cannot be had arrives as the built-in
    // rows with the reason in `catalogError`.
    void loadCatalog(const ProviderID& provider, bool refresh, Done done = nullptr);
    // Loads the catalogue first when it is not loaded, then sends
    // testModel() one minimal request, which every vendor judges the key by.
    // Without a model the live list is asked for first (it becomes the
    // catalogue) and its cheapest model tested; when it brings none, the test
    // fails with "No model is known for this provider yet." and the list's
    // reason as its detail.
    void test(const ProviderID& provider, const services::AppSettings& settings,
              Done done = nullptr);
    // Hands `key` as received to the hub, which trims and checks it. `done`
    // gets true when the key was stored; after a failure `keyError` has the
    // pasted text (and its trimmed form) replaced by the redactor's
    // placeholder.
    void saveKey(const std::string& key, const ProviderID& provider,
                 std::function<void(bool)> done = nullptr);
    // Deletes the stored key; on both paths the test and catalogue are
    // dropped and the key state is read again.
    void removeKey(const ProviderID& provider, Done done = nullptr);

    // The model a connection test uses: the default model when it belongs to
    // this provider, else the cheapest known input price (the first by name
    // on a tie), else the first model; none for an empty catalogue.
    std::optional<std::string> testModel(const ProviderID& provider,
                                         const services::AppSettings& settings) const;
    // The catalogue entries whose id or display name contains `search`
    // (trimmed of spaces and tabs, lower-cased), in catalogue order; a blank
    // search gives all.
    std::vector<ModelInfo> filtered(const ProviderID& provider, const std::string& search) const;

    // `models` ordered as the catalogue shows them.
    static void sortByDisplayName(std::vector<ModelInfo>& models);
    // The banner text of a failed key save: the error redacted, then every
    // occurrence of the pasted text and of its trimmed form (a short one only
    // as a whole word) replaced by the redactor's placeholder.
    static std::string keyErrorText(std::string_view errorText, const std::string& pastedKey);

Q_SIGNALS:
    void stateChanged(const QString& provider);

private:
    void edit(const ProviderID& provider, const std::function<void(State&)>& change);
    void reloadFrom(std::size_t index, Done done);
    // Asks the keyring, after kKeyringWatch, whether it answers, while a key
    // cannot be read; one question at a time.
    void watchKeyring();
    void runTest(const ProviderID& provider, const services::AppSettings& settings, Done done);
    void testAfterListing(const ProviderID& provider, const services::AppSettings& settings,
                          Done done);
    // Stores a loaded catalogue and the hub's verdict on the key.
    void applyCatalogue(const ProviderID& provider, services::ModelCatalogue catalogue);

    // An entry's id and display name lower-cased, beside them as they were
    // folded: a search typed key by key then folds no name again.
    struct Folded {
        std::string id;
        std::string displayName;
        QString foldedId;
        QString foldedName;
    };

    // Loads started for one provider: only the latest one's list is applied, so
    // a slow earlier answer (an old key's, or one from before a refresh) never
    // replaces a newer one; every `done` waits for the list that applies.
    struct CatalogLoads {
        std::uint64_t latest = 0;
        std::vector<Done> waiting;
    };
    // After a key change: what loads in flight bring is for the old key.
    void dropLoadsInFlight(const ProviderID& provider, State& state);
    void finishLoads(const ProviderID& provider);

    services::ProviderHub& m_hub;
    std::map<ProviderID, State> m_states;
    std::map<ProviderID, CatalogLoads> m_loads;
    bool m_watchingKeyring = false;
    std::map<ProviderID, std::vector<Folded>> m_folded; // in each state's models' order
};

} // namespace tarq::features::settings
