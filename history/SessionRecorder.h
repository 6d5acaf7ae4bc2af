#pragma once

// Turns the session's events into samples of a HistoryStore: a request into a sample of its
// session, a failed look-up into a session of its own with one sample. The owner of the session
// hands each event over as it comes (the store's append takes only a short lock).

#include <optional>

#include "history/HistoryFiles.h"
#include "history/HistoryStore.h"
#include "engine/SessionEvents.h"

namespace kestrun::history {

// A finished request as the history keeps it: placed at its send time, with its round trip and TTL
// only when it was answered.
Sample SampleOf(const RequestDone& request);

class SessionRecorder {
public:
    explicit SessionRecorder(HistoryStore& store) : store_(store) {}

    void Record(const SessionEvent& event);

private:
    HistoryStore& store_;
    std::optional<HistoryStore::SessionHandle> session_;
    std::string sessionHost_;
};

// The same events into the history files, as the session's own series of each host (hop 0).
class FileSessionRecorder {
public:
    explicit FileSessionRecorder(HistoryFiles& files) : files_(files) {}

    void Record(const SessionEvent& event);

private:
    HistoryFiles& files_;
    std::optional<segment::SeriesKey> session_;
};

}  // namespace kestrun::history
