#include "history/RunFigures.h"

namespace kestrun::history {

RunFigures::RunFigures(int threshold)
    : threshold_(threshold), all_(std::make_unique<StatisticsBuilder>(TimeRange{}, threshold)) {}

void RunFigures::Update(const HistoryStore& store, int threshold) {
    if (threshold != threshold_) *this = RunFigures(threshold);
    const std::uint32_t hostCount = store.HostCount();
    while (hosts_.size() < hostCount)
        hosts_.push_back({std::make_unique<StatisticsBuilder>(TimeRange{}, threshold_), 0, 0});
    for (std::uint32_t host = 0; host < hostCount; ++host) {
        HostFigures& h = hosts_[host];
        // Every host's samples go to the figures of all hosts too: each builder keeps its hosts'
        // states apart, so feeding one host after the other keeps each in send-time order.
        h.read = store.ForEachSampleFrom(host, h.read, h.session, [&](std::uint64_t session, const Sample& sample) {
            h.builder->Add(host, session, sample);
            all_->Add(host, session, sample);
        });
    }
}

Statistics RunFigures::Of(HostFilter host) const {
    if (!host) return all_->Finish();
    if (*host >= hosts_.size()) return StatisticsBuilder(TimeRange{}, threshold_).Finish();
    return hosts_[*host].builder->Finish();
}

}  // namespace kestrun::history
