#pragma once

// Fills a history store from the step texts of history_test_util.h.

#include <map>
#include <string>
#include <utility>

#include "history/HistoryStore.h"
#include "tests/history/history_test_util.h"

namespace kestrun::test_support {

// The session each host is in, by its number in the step text.
using OpenSessions = std::map<std::string, std::pair<std::uint64_t, history::HistoryStore::SessionHandle>>;

// Fills a store from a step text; each "|" (and each failed look-up) starts a new session. With
// `open` kept from the text before, a host whose session number is unchanged goes on in its session.
inline void FillStore(history::HistoryStore& store, const std::string& text, std::int64_t base, OpenSessions& open) {
    for (auto step : ParseSteps(text)) {
        step.sample.wallMs += base;
        step.sample.steadyMs += base;
        if (step.sample.outcome == history::Outcome::NotFound) {
            store.AppendLookupFailure(step.host, step.sample.wallMs, step.sample.steadyMs);
            continue;
        }
        auto it = open.find(step.host);
        if (it == open.end() || it->second.first != step.session) {
            if (it != open.end()) store.EndSession(it->second.second, step.sample.wallMs);
            open[step.host] = {step.session, store.BeginSession(step.host, "10.0.0.1", step.sample.wallMs)};
        }
        store.Append(open[step.host].second, step.sample);
    }
}

inline void FillStore(history::HistoryStore& store, const std::string& text, std::int64_t base = 0) {
    OpenSessions open;
    FillStore(store, text, base, open);
}

}  // namespace kestrun::test_support
