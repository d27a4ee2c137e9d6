#include "features/settings/ProvidersModel.h"

#include "ui/Background.h"
#include "ui/manage/ManageText.h"

#include "core/LLMError.h"
#include "core/Redactor.h"

#include <QCollator>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <expected>
#include <stdexcept>
#include <utility>

namespace tarq::features::settings {

namespace {

using services::KeySource;

bool isWordCharacter(char c) {
    return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c)) ||
           c == '_' || c == '-';
}

// Every occurrence of `secret` in `text` becomes the placeholder; a short one
// only where it stands as a whole word, so that a stray letter typed into the
// key field does not cut the sentence around it.
void replaceSecret(std::string& text, const std::string& secret) {
    if (secret.empty())
        return;
    const bool wholeWordsOnly = secret.size() < 8;
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 1)) {
        if (at < from)
            continue;
        const std::size_t end = at + secret.size();
        if (wholeWordsOnly && ((at > 0 && isWordCharacter(text[at - 1])) ||
                               (end < text.size() && isWordCharacter(text[end]))))
            continue;
        result.append(text, from, at - from);
        result.append(Redactor::placeholder);
        from = end;
    }
    result.append(text, from, std::string::npos);
    text = std::move(result);
}

std::string trimmedOfWhitespace(const std::string& text) {
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
    return std::string(begin, end);
}

QString lowered(const std::string& text) {
    return QString::fromStdString(text).toLower();
}

} // namespace

ProvidersModel::ProvidersModel(services::ProviderHub& hub, QObject* parent)
    : QObject(parent), m_hub(hub) {
    for (const auto& provider : ProviderID::all())
        m_states.emplace(provider, State());
}

ProvidersModel::State ProvidersModel::state(const ProviderID& provider) const {
    const auto found = m_states.find(provider);
    return found == m_states.end() ? State() : found->second;
}

void ProvidersModel::edit(const ProviderID& provider, const std::function<void(State&)>& change) {
    State& state = m_states[provider];
    change(state);
    auto& folded = m_folded[provider];
    const bool current =
        std::ranges::equal(folded, state.models, [](const Folded& entry, const ModelInfo& model) {
            return entry.id == model.id && entry.displayName == model.displayName;
        });
    if (!current) {
        folded.clear();
        folded.reserve(state.models.size());
        for (const auto& model : state.models)
            folded.push_back(
                {model.id, model.displayName, lowered(model.id), lowered(model.displayName)});
    }
    Q_EMIT stateChanged(QString::fromStdString(provider.rawValue));
}

void ProvidersModel::reload(Done done) {
    reloadFrom(0, std::move(done));
}

void ProvidersModel::reloadFrom(std::size_t index, Done done) {
    const auto& all = ProviderID::all();
    if (index >= all.size()) {
        watchKeyring();
        if (done)
            done();
        return;
    }
    const ProviderID provider = all[index];
    ui::runInBackground<services::KeyState>(
        this, [hub = &m_hub, provider] { return hub->keyState(provider); },
        [this, provider, index, done = std::move(done)](std::expected<services::KeyState, std::string> read) mutable {
            // The hub tells a keyring failure in the state; nothing else can fail.
            const services::KeyState key = read.value_or(services::KeyState{});
            edit(provider, [&](State& state) {
                state.source = key.source;
                state.keyRead = true;
                state.masked = key.source == KeySource::none ? std::nullopt : key.masked;
                state.keyRefused = key.source != KeySource::none && key.refused;
                state.keyUnreadable = key.presence == services::KeyPresence::unreadable;
                state.keyLastKnown = key.lastKnown;
                state.keyProblem = key.problem;
            });
            reloadFrom(index + 1, std::move(done));
        });
}

void ProvidersModel::watchKeyring() {
    const bool unreadable = std::ranges::any_of(
        m_states, [](const auto& entry) { return entry.second.keyUnreadable; });
    if (m_watchingKeyring || !unreadable)
        return;
    m_watchingKeyring = true;
    QTimer::singleShot(kKeyringWatch, this, [this] {
        ui::runInBackground<bool>(
            this, [hub = &m_hub] { return hub->keyringAnswers(); },
            [this](std::expected<bool, std::string> answers) {
                m_watchingKeyring = false;
                if (answers.value_or(false))
                    reload();
                else
                    watchKeyring();
            });
    });
}

void ProvidersModel::sortByDisplayName(std::vector<ModelInfo>& models) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(models.begin(), models.end(), [&](const ModelInfo& a, const ModelInfo& b) {
        return collator.compare(QString::fromStdString(a.displayName),
                                QString::fromStdString(b.displayName)) < 0;
    });
}

void ProvidersModel::loadCatalog(const ProviderID& provider, bool refresh, Done done) {
    CatalogLoads& loads = m_loads[provider];
    const std::uint64_t ticket = ++loads.latest;
    if (done)
        loads.waiting.push_back(std::move(done));
    edit(provider, [](State& state) { state.loadingCatalog = true; });
    ui::runInBackground<services::ModelCatalogue>(
        this,
        [hub = &m_hub, provider, refresh] {
            auto catalogue = hub->models(provider, refresh);
            sortByDisplayName(catalogue.models);
            return catalogue;
        },
        [this, provider, ticket](std::expected<services::ModelCatalogue, std::string> loaded) {
            if (m_loads[provider].latest != ticket)
                return;
            // models() never throws; should it, the reason stands in for the list.
            services::ModelCatalogue catalogue =
                loaded ? std::move(*loaded) : services::ModelCatalogue{{}, loaded.error()};
            applyCatalogue(provider, std::move(catalogue));
            finishLoads(provider);
        });
}

void ProvidersModel::dropLoadsInFlight(const ProviderID& provider, State& state) {
    ++m_loads[provider].latest;
    state.loadingCatalog = false;
}

void ProvidersModel::finishLoads(const ProviderID& provider) {
    // A done may start another load, which gets a fresh list of its own.
    std::vector<Done> waiting = std::exchange(m_loads[provider].waiting, {});
    for (Done& done : waiting)
        done();
}

void ProvidersModel::applyCatalogue(const ProviderID& provider,
                                    services::ModelCatalogue catalogue) {
    edit(provider, [&](State& state) {
        state.keyRefused = catalogue.keyRefused;
        state.models = std::move(catalogue.models);
        state.catalogError = std::move(catalogue.error);
        state.catalogLoaded = true;
        state.loadingCatalog = false;
    });
}

std::optional<std::string> ProvidersModel::testModel(const ProviderID& provider,
                                                     const services::AppSettings& settings) const {
    if (settings.defaultModel && settings.defaultModel->provider == provider &&
        !settings.defaultModel->model.empty())
        return settings.defaultModel->model;
    const auto found = m_states.find(provider);
    if (found == m_states.end() || found->second.models.empty())
        return std::nullopt;
    const auto& models = found->second.models;
    const ModelInfo* cheapest = nullptr;
    for (const auto& model : models) {
        if (model.inputPricePerMTok &&
            (!cheapest || *model.inputPricePerMTok < *cheapest->inputPricePerMTok))
            cheapest = &model;
    }
    return cheapest ? cheapest->id : models.front().id;
}

void ProvidersModel::test(const ProviderID& provider, const services::AppSettings& settings,
                          Done done) {
    if (state(provider).catalogLoaded) {
        runTest(provider, settings, std::move(done));
        return;
    }
    loadCatalog(provider, false, [this, provider, settings, done = std::move(done)]() mutable {
        runTest(provider, settings, std::move(done));
    });
}

void ProvidersModel::runTest(const ProviderID& provider, const services::AppSettings& settings,
                             Done done) {
    const auto model = testModel(provider, settings);
    if (!model) {
        testAfterListing(provider, settings, std::move(done));
        return;
    }
    edit(provider, [](State& state) { state.testing = true; });
    const ModelRef ref{provider, *model};
    ui::runInBackground<services::ProviderTestResult>(
        this, [hub = &m_hub, ref] { return hub->test(ref); },
        [this, provider, ref,
         done = std::move(done)](std::expected<services::ProviderTestResult, std::string> result) {
            // test() never throws; should it, the text is the failure's message.
            const services::ProviderTestResult answer =
                result ? std::move(*result) : services::ProviderTestResult{ref, false, 0, result.error()};
            const auto redacted = [](const std::optional<std::string>& text) -> std::optional<std::string> {
                if (!text)
                    return std::nullopt;
                return Redactor::shared().redact(*text);
            };
            edit(provider, [&](State& state) {
                state.test = ConnectionTest{answer.model, answer.ok, answer.latencyMs,
                                            redacted(answer.message), redacted(answer.detail)};
                state.keyRefused = answer.keyRefused;
                state.testing = false;
            });
            if (done)
                done();
        });
}

void ProvidersModel::testAfterListing(const ProviderID& provider,
                                      const services::AppSettings& settings, Done done) {
    edit(provider, [](State& state) { state.testing = true; });
    loadCatalog(provider, true, [this, provider, settings, done = std::move(done)]() mutable {
        if (testModel(provider, settings)) {
            runTest(provider, settings, std::move(done));
            return;
        }
        edit(provider, [&](State& state) {
            std::optional<std::string> reason;
            if (state.catalogError)
                reason = Redactor::shared().redact(*state.catalogError);
            state.test = ConnectionTest{{provider, ""}, false, 0,
                                        "No model is known for this provider yet.", std::move(reason)};
            state.testing = false;
        });
        if (done)
            done();
    });
}

void ProvidersModel::saveKey(const std::string& key, const ProviderID& provider,
                             std::function<void(bool)> done) {
    edit(provider, [](State& state) { state.saving = true; });
    ui::runInBackground<bool>(
        this,
        [hub = &m_hub, key, provider] {
            try {
                hub->setKey(key, provider);
            } catch (const LLMError& refused) {
                // The hub refuses such a text itself and sends nothing: no provider
                // rejected anything, so only its reason is told.
                if (const auto* invalid = refused.as<LLMError::InvalidRequest>())
                    throw std::runtime_error(invalid->message);
                throw;
            }
            return true;
        },
        [this, key, provider, done = std::move(done)](std::expected<bool, std::string> stored) {
            if (!stored) {
                // The pasted text usually ends with a line feed: the key may
                // stand in the message in either form.
                std::string text = keyErrorText(stored.error(), key);
                edit(provider, [&](State& state) {
                    state.keyError = std::move(text);
                    state.saving = false;
                });
                if (done)
                    done(false);
                return;
            }
            edit(provider, [this, &provider](State& state) {
                state.keyError.reset();
                state.test.reset();
                state.keyRefused = false;
                state.catalogLoaded = false;
                dropLoadsInFlight(provider, state);
            });
            finishLoads(provider);
            reload([this, provider, done] {
                edit(provider, [](State& state) { state.saving = false; });
                if (done)
                    done(true);
            });
        });
}

std::string ProvidersModel::keyErrorText(std::string_view errorText, const std::string& pastedKey) {
    std::string text = Redactor::shared().redact(ui::ManageText::describe(errorText).toStdString());
    replaceSecret(text, pastedKey);
    replaceSecret(text, trimmedOfWhitespace(pastedKey));
    return text;
}

void ProvidersModel::removeKey(const ProviderID& provider, Done done) {
    ui::runInBackground<bool>(
        this,
        [hub = &m_hub, provider] {
            hub->removeKey(provider);
            return true;
        },
        [this, provider, done = std::move(done)](std::expected<bool, std::string> removed) mutable {
            edit(provider, [&](State& state) {
                if (removed)
                    state.keyError.reset();
                else
                    state.keyError = ui::ManageText::describe(removed.error()).toStdString();
                state.test.reset();
                state.keyRefused = false;
                state.catalogLoaded = false;
                state.models.clear();
                dropLoadsInFlight(provider, state);
            });
            finishLoads(provider);
            reload(std::move(done));
        });
}

std::vector<ModelInfo> ProvidersModel::filtered(const ProviderID& provider,
                                                const std::string& search) const {
    const auto found = m_states.find(provider);
    if (found == m_states.end())
        return {};
    const auto& models = found->second.models;
    const auto first = search.find_first_not_of(" \t");
    if (first == std::string::npos || models.empty())
        return models;
    const auto last = search.find_last_not_of(" \t");
    const QString query = lowered(search.substr(first, last - first + 1));
    const auto& folded = m_folded.at(provider);
    assert(folded.size() == models.size() && "every change of the models goes through edit");
    std::vector<ModelInfo> matches;
    for (std::size_t index = 0; index < models.size(); ++index) {
        if (folded[index].foldedId.contains(query) || folded[index].foldedName.contains(query))
            matches.push_back(models[index]);
    }
    return matches;
}

} // namespace tarq::features::settings
