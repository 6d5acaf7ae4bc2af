#include "history/LogSessions.h"

#include <algorithm>
#include <map>
#include <queue>
#include <tuple>
#include <unordered_map>

namespace kestrun::history {
namespace {

// A session writes a line for every request, at most the wait plus its delay after the line
// before. One that has been silent for more than its last gap, a wait and this much is taken for
// one that ended without its statistics (its program killed) when a time-out is placed.
constexpr std::int64_t kSilenceSlackMs = 2000;

// Fragments are joined to sessions no further back than this many candidates.
constexpr int kJoinLookBack = 1000;

}  // namespace

void LogSessions::BeginFile() {
    open_.clear();
    statisticsPending_ = false;
    statisticsFragment_ = kNone;
}

void LogSessions::EndFile() {
    // Sessions still open stay open: a renewed file may go on with them.
    open_.clear();
    statisticsPending_ = false;
    statisticsFragment_ = kNone;
    ++file_;
}

std::size_t LogSessions::Open(Part part) {
    part.file = file_;
    parts_.push_back(std::move(part));
    open_.push_back(parts_.size() - 1);
    return parts_.size() - 1;
}

void LogSessions::Close(std::size_t index, std::int64_t endMs) {
    Part& p = parts_[index];
    p.closed = true;
    p.endMs = endMs;
    open_.erase(std::remove(open_.begin(), open_.end(), index), open_.end());
}

std::int64_t LogSessions::LastMs(const Part& p) { return p.samples.empty() ? p.startMs : p.samples.back().wallMs; }

std::int64_t LogSessions::EndMs(const Part& p) {
    if (p.samples.empty()) return p.lastLineMs;
    const Kept& k = p.samples.back();
    return k.wallMs + (k.outcome == Outcome::Reply ? k.rttMs : kReplyWaitMs);
}

void LogSessions::Header(std::string_view host, std::string_view address, std::int64_t lineMs) {
    statisticsPending_ = false;
    statisticsFragment_ = kNone;
    // A session of the same address still open here gets no more lines of this file: it ended
    // without its statistics, or goes on in a renewed file (a later run appends to the day's first
    // file while the earlier one renewed its own). Only a fragment from before this header can
    // continue it.
    for (std::size_t i = open_.size(); i-- > 0;) {
        if (parts_[open_[i]].address == address) {
            parts_[open_[i]].supersededMs = std::min(parts_[open_[i]].supersededMs, lineMs);
            open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    Part p;
    p.host = host;
    p.address = address;
    p.startMs = lineMs;
    p.lastLineMs = lineMs;
    Open(std::move(p));
}

std::size_t LogSessions::ForReply(std::string_view address, std::int64_t lineMs) {
    for (std::size_t i = open_.size(); i-- > 0;) {
        if (parts_[open_[i]].address == address) return open_[i];
    }
    // A fragment begun by time-outs learns its address from its first reply.
    for (std::size_t i = open_.size(); i-- > 0;) {
        Part& p = parts_[open_[i]];
        if (p.fragment && p.address.empty()) {
            p.address = address;
            return open_[i];
        }
    }
    Part p;
    p.fragment = true;
    p.address = address;
    p.startMs = lineMs;
    p.lastLineMs = lineMs;
    return Open(std::move(p));
}

std::size_t LogSessions::ForTimeout(std::int64_t lineMs) {
    if (open_.size() == 1) return open_.front();
    // The session whose request has waited longest, among those still writing lines.
    std::size_t best = kNone;
    for (std::size_t index : open_) {
        const Part& p = parts_[index];
        const bool live = p.lastGapMs < 0 || lineMs - p.lastLineMs <= p.lastGapMs + kReplyWaitMs + kSilenceSlackMs;
        if (live && (best == kNone || p.lastLineMs < parts_[best].lastLineMs)) best = index;
    }
    if (best != kNone) return best;
    if (!open_.empty()) return open_.back();
    Part p;
    p.fragment = true;
    p.startMs = lineMs - kReplyWaitMs;
    p.lastLineMs = lineMs;
    return Open(std::move(p));
}

void LogSessions::Request(std::string_view address, const Sample& sample, std::int64_t lineMs) {
    statisticsPending_ = false;
    statisticsFragment_ = kNone;
    Part& p = parts_[address.empty() ? ForTimeout(lineMs) : ForReply(address, lineMs)];
    // The requests of a session went out in the order of their lines. A time-out is placed a wait
    // before its line even when an ICMP error ended it early, which can be before the request
    // before it: it is then placed at that request's time.
    std::int64_t wall = sample.wallMs;
    if (!p.samples.empty()) wall = std::max(wall, p.samples.back().wallMs);
    if (p.samples.empty() && p.fragment) p.startMs = std::min(p.startMs, wall);
    p.samples.push_back(Kept{wall, sample.rttMs, sample.ttl, sample.outcome});
    p.lastGapMs = lineMs - p.lastLineMs;
    p.lastLineMs = lineMs;
}

void LogSessions::StatisticsHead(std::int64_t lineMs) {
    statisticsPending_ = false;
    statisticsFragment_ = kNone;
    if (open_.empty()) {
        // The statistics of a session whose requests are in another file (renewed just before
        // them): a fragment without requests that ends the session it continues.
        Part p;
        p.fragment = true;
        p.startMs = lineMs;
        p.lastLineMs = lineMs;
        statisticsFragment_ = Open(std::move(p));
        Close(statisticsFragment_, lineMs);
    } else if (open_.size() == 1) {
        Close(open_.front(), lineMs);
    } else if (open_.size() > 1) {
        statisticsPending_ = true;  // the next line names the session
        statisticsMs_ = lineMs;
    }
}

void LogSessions::StatisticsFor(std::string_view address) {
    if (statisticsFragment_ != kNone) parts_[statisticsFragment_].address = address;
    statisticsFragment_ = kNone;
    if (!statisticsPending_) return;
    statisticsPending_ = false;
    for (std::size_t i = open_.size(); i-- > 0;) {
        if (parts_[open_[i]].address == address) {
            Close(open_[i], statisticsMs_);
            return;
        }
    }
}

void LogSessions::LookupFailure(std::string_view host, std::int64_t lineMs) {
    statisticsPending_ = false;
    statisticsFragment_ = kNone;
    Part p;
    p.host = host;
    p.file = file_;
    p.startMs = lineMs;
    p.endMs = lineMs;
    p.closed = true;
    p.samples.push_back(Kept{lineMs, 0, 0, Outcome::NotFound});
    parts_.push_back(std::move(p));
}

void LogSessions::ClockSetBack(std::int64_t lineMs) {
    statisticsPending_ = false;
    statisticsFragment_ = kNone;
    const std::vector<std::size_t> was = open_;
    for (std::size_t index : was) {
        Close(index, EndMs(parts_[index]));
        Part p;
        p.host = parts_[index].host;
        p.address = parts_[index].address;
        p.startMs = lineMs;
        p.lastLineMs = lineMs;
        p.setBackOf = index;
        Open(std::move(p));
    }
}

void LogSessions::Join() {
    // Sessions left open at the end of their file, by the time of their last sample.
    std::multimap<std::int64_t, std::size_t> open;
    std::vector<std::size_t> fragments;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const Part& p = parts_[i];
        if (p.fragment) {
            fragments.push_back(i);
        } else if (!p.closed) {
            open.emplace(LastMs(p), i);
        }
    }
    auto first = [&](std::size_t i) {
        const Part& p = parts_[i];
        return p.samples.empty() ? p.startMs : p.samples.front().wallMs;
    };
    std::stable_sort(fragments.begin(), fragments.end(),
                     [&](std::size_t a, std::size_t b) { return first(a) < first(b); });
    for (std::size_t f : fragments) {
        Part& frag = parts_[f];
        // A fragment's first request may be placed up to a wait before the last one of the session
        // it continues (a time-out ended early by an ICMP error).
        auto it = open.upper_bound(first(f) + kReplyWaitMs);
        std::size_t found = kNone;
        for (int step = 0; it != open.begin() && step < kJoinLookBack; ++step) {
            --it;
            const Part& c = parts_[it->second];
            if (c.file == frag.file || first(f) >= c.supersededMs) continue;
            if (frag.address.empty() || c.address == frag.address) {
                found = it->second;
                open.erase(it);
                break;
            }
        }
        if (found != kNone) {
            parts_[found].next = f;
            frag.continuation = true;
            frag.host = parts_[found].host;  // empty when that part learns its host later
            if (frag.address.empty()) frag.address = parts_[found].address;
        } else {
            // Its header is in no file given: it is named after the address its replies come from.
            frag.host = frag.address.empty() ? std::string("(unknown host)") : frag.address;
        }
        if (!frag.closed) open.emplace(LastMs(frag), f);
    }
}

std::uint64_t LogSessions::Store(HistoryStore& store) {
    Join();

    // Each session is a part begun by its header (or a fragment not joined) and the fragments that
    // continue it, one after the other.
    struct Session {
        std::size_t head;
        std::int64_t startMs;
        std::int64_t endMs;
        bool open;
    };
    std::vector<std::vector<Session>> hosts;
    std::unordered_map<std::string, std::size_t> hostIndex;
    // A fragment joined, or a session gone on after the clock was set back, has the host of the
    // part it continues, which may itself have learnt it only now.
    for (bool changed = true; changed;) {
        changed = false;
        for (Part& p : parts_) {
            const std::size_t from = p.setBackOf;
            if (p.host.empty() && from != kNone && !parts_[from].host.empty()) {
                p.host = parts_[from].host;
                if (p.address.empty()) p.address = parts_[from].address;
                changed = true;
            }
            if (p.next != kNone && parts_[p.next].host.empty() && !p.host.empty()) {
                parts_[p.next].host = p.host;
                changed = true;
            }
        }
    }
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (parts_[i].continuation) continue;
        Part& head = parts_[i];
        std::size_t last = i;
        for (std::size_t next = head.next; next != kNone; next = parts_[next].next) {
            std::vector<Kept>& more = parts_[next].samples;
            for (Kept k : more) {
                if (!head.samples.empty()) k.wallMs = std::max(k.wallMs, head.samples.back().wallMs);
                head.samples.push_back(k);
            }
            std::vector<Kept>().swap(more);
            last = next;
        }
        // Pieces of a session whose requests are all in files not given tell nothing.
        if (head.fragment && head.samples.empty()) continue;
        Session s{i, head.startMs, parts_[last].endMs, !parts_[last].closed};
        if (!head.samples.empty()) s.startMs = std::min(s.startMs, head.samples.front().wallMs);
        if (s.open && !head.samples.empty()) {
            const Kept& k = head.samples.back();
            s.endMs = k.wallMs + (k.outcome == Outcome::Reply ? k.rttMs : kReplyWaitMs);
        }
        auto [it, added] = hostIndex.emplace(head.host, hosts.size());
        if (added) hosts.emplace_back();
        hosts[it->second].push_back(s);
    }
    for (auto& sessions : hosts) {
        std::stable_sort(sessions.begin(), sessions.end(),
                         [](const Session& a, const Session& b) { return a.startMs < b.startMs; });
    }
    std::stable_sort(hosts.begin(), hosts.end(), [](const std::vector<Session>& a, const std::vector<Session>& b) {
        return a.front().startMs < b.front().startMs;
    });

    std::uint64_t stored = 0;
    for (const std::vector<Session>& sessions : hosts) {
        std::vector<HistoryStore::SessionHandle> handles(sessions.size());
        auto append = [&](std::size_t s, const Kept& k) {
            Sample sample;
            sample.wallMs = sample.steadyMs = k.wallMs;
            sample.outcome = k.outcome;
            sample.rttMs = k.rttMs;
            sample.ttl = k.ttl;
            store.Append(handles[s], sample);
            ++stored;
        };
        bool overlap = false;
        for (std::size_t s = 1; s < sessions.size() && !overlap; ++s) {
            const Part& before = parts_[sessions[s - 1].head];
            overlap = !before.samples.empty() && sessions[s].startMs < before.samples.back().wallMs;
        }
        if (!overlap) {
            // As a host's sessions follow one another: each whole, in turn.
            for (std::size_t s = 0; s < sessions.size(); ++s) {
                const Part& part = parts_[sessions[s].head];
                handles[s] = store.BeginSession(part.host, part.address, sessions[s].startMs);
                for (const Kept& k : part.samples) append(s, k);
            }
        } else {
            // Sessions of one host overlap only when two programs pinged it at once or the clock
            // was set back by less than a session's length: their samples are merged by time. A
            // session begins where its start falls among them.
            using Key = std::tuple<std::int64_t, std::size_t, std::size_t>;  // time, session, next sample
            std::priority_queue<Key, std::vector<Key>, std::greater<>> queue;
            std::vector<bool> begun(sessions.size(), false);
            for (std::size_t s = 0; s < sessions.size(); ++s) queue.emplace(sessions[s].startMs, s, 0);
            while (!queue.empty()) {
                const auto [time, s, at] = queue.top();
                queue.pop();
                const Part& part = parts_[sessions[s].head];
                if (begun[s]) {
                    append(s, part.samples[at]);
                    if (at + 1 < part.samples.size()) queue.emplace(part.samples[at + 1].wallMs, s, at + 1);
                    continue;
                }
                begun[s] = true;
                handles[s] = store.BeginSession(part.host, part.address, sessions[s].startMs);
                if (!part.samples.empty()) queue.emplace(part.samples.front().wallMs, s, 0);
            }
        }
        for (std::size_t s = 0; s < sessions.size(); ++s) {
            // The host's last session, open at the end of every file, may still be running.
            const bool running = sessions[s].open && s + 1 == sessions.size();
            store.EndSession(handles[s], running ? -1 : sessions[s].endMs);
        }
    }
    parts_.clear();
    return stored;
}

}  // namespace kestrun::history
