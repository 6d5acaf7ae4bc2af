#include "history/RunOutages.h"

namespace kestrun::history {

void RunOutages::Update(const HistoryStore& store) {
    read_ = store.ForEachSampleFrom(host_, read_, [this](const Sample& sample) { tracker_.Add(sample); });
}

std::vector<Outage> RunOutages::Outages() const {
    // The tracker closes a run still going only at the end of the data: here it is closed in the
    // copy only, so the next update goes on with the run.
    std::vector<Outage> out;
    tracker_.AppendFinished(out);
    return out;
}

}  // namespace kestrun::history
