#include "engine/PingSession.h"

#include <array>
#include <exception>
#include <utility>

namespace kestrun {

// ---- SessionLink ---------------------------------------------------------------------------------

SessionLink::SessionLink(SessionOwner& owner, SessionShared& shared, WorkerTicketPtr ticket)
    : owner_(&owner), shared_(&shared), ticket_(std::move(ticket)) {}

template <class Forward>
auto SessionLink::WhileLinked(Forward&& forward) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ == nullptr) throw WorkerAbandoned{};
    return forward();
}

void SessionLink::AddPingLine(const std::string& line) {
    WhileLinked([&] { owner_->AddPingLine(line, ticket_->Flag()); });
}

void SessionLink::LogPingLine(const std::string& line) {
    WhileLinked([&] { owner_->LogPingLine(line, ticket_->Flag()); });
}

void SessionLink::Post(Effect effect) {
    WhileLinked([&] { owner_->PostEffect(ticket_, effect); });
}

void SessionLink::Report(const SessionEvent& event) {
    WhileLinked([&] { owner_->PostSessionEvent(ticket_, event); });
}

bool SessionLink::PingStop() {
    return WhileLinked([&] { return shared_->pingStop.load(); });
}

bool SessionLink::PingChecked() {
    return WhileLinked([&] { return shared_->pingChecked.load(); });
}

bool SessionLink::LogChecked() {
    return WhileLinked([&] { return shared_->logChecked.load(); });
}

std::int32_t SessionLink::CountSent() {
    return WhileLinked([&] { return shared_->pingSent.fetch_add(1) + 1; });
}

std::int32_t SessionLink::Sent() {
    return WhileLinked([&] { return shared_->pingSent.load(); });
}

void SessionLink::EnterLookup() {
    WhileLinked([&] { inLookup_ = true; });
}

void SessionLink::LeaveLookup() {
    std::lock_guard<std::mutex> lock(mutex_);
    inLookup_ = false;
}

bool SessionLink::Cut() {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket_->End();
    owner_ = nullptr;
    shared_ = nullptr;
    return inLookup_;
}

bool SessionLink::IsCut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return owner_ == nullptr;
}

// ---- thPingExecute ---------------------------------------------------------------------------------

namespace {

class Session {
public:
    explicit Session(SessionWork& work) : work_(work), link_(work.link), settings_(work.settings) {}

    SessionEnd Run() {
        // The echo service first. Its failure keeps pinging switched on (stalled), but unlike a
        // silent end it says why in the transcript, so the user sees what to mend.
        int openError = 0;
        std::unique_ptr<EchoService> echo = work_.echoFactory->Open(work_.waker, IpAddress::Family::V4, openError);
        if (!echo) {
            Emit(EchoOpenErrorText(openError));
            link_.Post({EffectKind::Refresh});
            link_.Report(SessionEnded{EventTime::Now(), EndReason::Failure});
            return SessionEnd::EndHandler;
        }

        // The host: with looping on, the next entry of the list.
        std::string pingHost = settings_.pingHost;
        const auto entries = static_cast<std::int64_t>(settings_.hosts.size());
        if (settings_.loopHosts && entries >= 2) {
            std::int64_t index = settings_.hostIndex;
            index = index < entries - 1 ? index + 1 : 0;
            // FHostIndex is -1 or an entry; anything below -1 would name no entry, so it starts
            // over at the first one like "nothing selected".
            if (index < 0) index = 0;
            pingHost = settings_.hosts[static_cast<std::size_t>(index)];
            link_.Post({EffectKind::SelectHost, index});
        }

        // The look-up: the one wait that cannot be woken. The link knows we are inside it, so a
        // hard stop abandons this thread instead of waiting for it.
        IpAddress address;
        link_.EnterLookup();
        try {
            address = work_.resolver->Resolve(pingHost);
        } catch (...) {
            address = IpAddress{};  // any error of the look-up counts as not found
        }
        link_.LeaveLookup();
        const std::string addressText = AddressText(address);

        // Not found: the failure line shows the host box's text, which is pingHost here.
        if (!address.IsV6() && (!address.IsV4() || IsNotFoundText(addressText))) {
            Emit(FailureLine(pingHost));
            echo.reset();
            ScheduleRetry(pingHost);
            return SessionEnd::Retry;
        }

        // An IPv6 address needs the ICMPv6 service, opened now that it is needed; its refusal
        // ends the session as the refusal of the first one does.
        if (address.IsV6()) {
            echo.reset();
            echo = work_.echoFactory->Open(work_.waker, IpAddress::Family::V6, openError);
            if (!echo) {
                Emit(EchoOpenErrorText(openError, IpAddress::Family::V6));
                link_.Post({EffectKind::Refresh});
                link_.Report(SessionEnded{EventTime::Now(), EndReason::Failure});
                return SessionEnd::EndHandler;
            }
        }

        // The header line, and the session's start event.
        Emit(HeaderLine(pingHost, addressText));
        link_.Post({EffectKind::Refresh});
        host_ = pingHost;
        address_ = address;
        link_.Report(SessionStarted{host_, address_, EventTime::Now()});

        // The requests: a count of them, or until the user stops.
        RoundTripStats stats;
        std::array<std::uint8_t, 32> data{};  // the echo area's data: replies write into it
        if (settings_.limited && settings_.pingTotal > 0) {
            std::int32_t remaining = settings_.pingTotal;
            for (;;) {
                if (link_.PingStop()) break;
                Request(*echo, address, addressText, data, stats);
                if (link_.PingStop()) break;
                Delay();
                if (--remaining == 0) break;
            }
        }
        if (!settings_.limited) {
            for (;;) {
                if (!link_.PingChecked()) break;
                if (link_.PingStop()) break;
                Request(*echo, address, addressText, data, stats);
                if (link_.PingStop()) break;
                Delay();
            }
        }

        // Release the echo service before the statistics.
        echo.reset();

        // Statistics. No refresh: the end handler shows them. The end event follows them.
        const std::int32_t sent = link_.Sent();
        // A session with a count that sent all of it ended by its count, also when a stop came
        // during its last request or delay; any other end of the loops was a stop.
        const EndReason reason = settings_.limited && sent >= settings_.pingTotal ? EndReason::Count : EndReason::Stop;
        Emit(StatisticsHeaderLine(addressText));
        Emit(PacketsLine(sent, stats.received, LossPercent(sent - stats.received, sent)));
        if (stats.received > 0) {
            Emit(RoundTripHeaderLine());
            Emit(RoundTripValuesLine(stats.minimum, stats.maximum, AverageRoundTrip(stats.sum, stats.received)));
        }
        link_.Report(SessionEnded{EventTime::Now(), reason});

        // Untick "Ping"; the end handler follows once the body has returned.
        link_.Post({EffectKind::UncheckPing});
        return SessionEnd::EndHandler;
    }

private:
    // Every line: transcript first, then the log when logging is on; effects come after both.
    void Emit(const std::string& line) {
        link_.AddPingLine(line);
        if (link_.LogChecked()) link_.LogPingLine(line);
    }

    void Request(EchoService& echo, const IpAddress& address, const std::string& addressText,
                 std::array<std::uint8_t, 32>& data, RoundTripStats& stats) {
        RequestDone done;
        done.sent = EventTime::Now();
        const EchoResult result = echo.Echo(address, std::span<std::uint8_t, 32>(data), EchoTimeout);
        // Only a hard stop fires the waker; its ticket has ended already.
        if (result.kind == EchoResult::Kind::Abandoned) throw WorkerAbandoned{};
        done.number = link_.CountSent();
        done.host = host_;
        done.address = address_;
        if (result.kind == EchoResult::Kind::NoReply) {
            Emit(TimeoutLine());
            link_.Post({EffectKind::Refresh});
            done.outcome = RequestOutcome::NoReply;
            link_.Report(done);
            return;
        }
        Emit(ReplyLine(addressText, result.roundTripMs, result.ttl));
        link_.Post({EffectKind::Refresh});
        done.outcome = RequestOutcome::Reply;
        done.roundTripMs = result.roundTripMs;
        done.ttl = result.ttl;
        link_.Report(done);
        stats.Add(result.roundTripMs);
    }

    // PingStop does not cut the delay short; only the waker (a hard stop) does.
    void Delay() {
        if (work_.options.onDelay) work_.options.onDelay();
        const auto duration = work_.options.delayUnit * settings_.delaySeconds;
        if (!work_.waker.SleepFor(duration)) throw WorkerAbandoned{};
    }

    // Refresh, untick, re-arm the retry timer; the worker then ends without its end handler.
    void ScheduleRetry(const std::string& pingHost) {
        link_.Post({EffectKind::Refresh});
        link_.Report(LookupFailed{pingHost, EventTime::Now()});
        link_.Post({EffectKind::UncheckPing});
        link_.Post({EffectKind::ArmRetry, std::int64_t{settings_.retrySeconds} * 1000});
    }

    SessionWork& work_;
    SessionLink& link_;
    const SessionSettings& settings_;
    std::string host_;  // what the session pings, once found
    IpAddress address_;
};

}  // namespace

SessionEnd thPingExecute(SessionWork& work) {
    try {
        return Session(work).Run();
    } catch (const WorkerAbandoned&) {
        return SessionEnd::Abandoned;
    } catch (const std::exception& error) {
        // An error inside the session (a log write that failed) ends it at that step, pinging
        // stays on and no retry is armed. Rather than ending silently, the reason goes into the
        // transcript (not into the log that just failed), and the end event says it failed (the
        // tray then stops showing a stale reply colour).
        try {
            work.link.AddPingLine(error.what());
            work.link.Post({EffectKind::Refresh});
            work.link.Report(SessionEnded{EventTime::Now(), EndReason::Failure});
        } catch (const WorkerAbandoned&) {
            return SessionEnd::Abandoned;
        } catch (...) {
        }
        return work.link.IsCut() ? SessionEnd::Abandoned : SessionEnd::EndHandler;
    } catch (...) {
        return work.link.IsCut() ? SessionEnd::Abandoned : SessionEnd::EndHandler;
    }
}

}  // namespace kestrun
