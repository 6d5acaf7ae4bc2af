// The ping session run by thPing against test doubles: the transcript, the effects and their
// order, stops, replaced workers, failed look-ups, looping, and the mended failure paths.

#include <gtest/gtest.h>

#include <array>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/PingSession.h"
#include "tests/support/session_doubles.h"
#include "engine/thPing.h"

namespace kestrun {
namespace {

using namespace kestrun::test_support;

// Effects that carry no value; their text prints the value they were given by default.
const Effect Refresh{EffectKind::Refresh};
const Effect Uncheck{EffectKind::UncheckPing};
const Effect Terminate{EffectKind::Terminate};
// Carries the retry interval in milliseconds: the failure tests expect ArmRetry(37000) for
// retrySeconds 37.
Effect ArmRetry(std::int64_t ms) { return {EffectKind::ArmRetry, ms}; }
// Carries the host index the owner is to select when looping moves on.
Effect Select(std::int64_t index) { return {EffectKind::SelectHost, index}; }

// Joins the lines, one per newline, so a failed comparison prints the whole transcript and not
// just the first line that differs.
std::string Text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The names are indexed by the enum's integer value, so their order must follow EffectKind's
// declaration order.
std::string EffectText(const Effect& e) {
    static const char* const names[] = {"SelectHost", "Refresh", "UncheckPing", "ArmRetry", "Terminate"};
    return std::string(names[static_cast<int>(e.kind)]) + "(" + std::to_string(e.value) + ")";
}

std::string Text(const std::vector<Effect>& effects) {
    std::string text;
    for (const Effect& e : effects) text += EffectText(e) + " ";
    return text;
}

// Any outcome other than Reply prints as no_reply.
std::string OutcomeName(RequestOutcome outcome) { return outcome == RequestOutcome::Reply ? "reply" : "no_reply"; }

// Indexed by the enum value: Count, Stop and Failure must keep this order, which
// EventNamesAreTheirTextForm checks.
std::string EndReasonName(EndReason reason) {
    static const char* const names[] = {"count", "stop", "failure"};
    return names[static_cast<int>(reason)];
}

// An event as text, with every field but the times.
std::string EventText(const SessionEvent& event) {
    // One overload per alternative of SessionEvent; std::visit does not compile unless every
    // alternative is handled.
    struct Visitor {
        std::string operator()(const SessionStarted& e) const {
            return "Started(" + e.host + " " + AddressText(e.address) + ")";
        }
        std::string operator()(const RequestDone& e) const {
            std::string text = "Request(" + std::to_string(e.number) + " " + OutcomeName(e.outcome);
            if (e.outcome == RequestOutcome::Reply || e.roundTripMs != 0 || e.ttl != 0) {
                // The brace form widens the TTL to unsigned before to_string and refuses a
                // narrowing conversion.
                text += " " + std::to_string(e.roundTripMs) + "ms TTL" + std::to_string(unsigned{e.ttl});
            }
            return text + " " + e.host + " " + AddressText(e.address) + ")";
        }
        std::string operator()(const LookupFailed& e) const { return "LookupFailed(" + e.host + ")"; }
        std::string operator()(const SessionEnded& e) const { return "Ended(" + EndReasonName(e.reason) + ")"; }
    };
    return std::visit(Visitor{}, event);
}

// Effects and events in one sequence, as expected or as the owner took them.
struct StepText {
    // The constructors are not explicit, so one braced list can mix Effect constants with event
    // strings, as in {Refresh, Started(), Ended("count")}.
    StepText(const Effect& effect) : text(EffectText(effect)) {}
    StepText(std::string eventText) : text(std::move(eventText)) {}
    std::string text;
};

std::string StepsText(const std::vector<StepText>& steps) {
    std::string text;
    for (const StepText& s : steps) text += s.text + " ";
    return text;
}

// Gives the owner's recorded steps, each an Effect or a SessionEvent, the same space-separated
// form as StepsText, so the two compare as plain strings.
std::string Text(const std::vector<Step>& steps) {
    std::string text;
    for (const Step& s : steps) {
        text += (std::holds_alternative<Effect>(s) ? EffectText(std::get<Effect>(s))
                                                   : EventText(std::get<SessionEvent>(s))) +
                " ";
    }
    return text;
}

// Expected events of a session pinging host.test at 10.0.0.1 unless told otherwise.
std::string Started(const std::string& host = "host.test", const std::string& address = "10.0.0.1") {
    // The defaults are the fixture's host.test and its resolver entry 10.0.0.1.
    return "Started(" + host + " " + address + ")";
}
std::string Replied(int number, int ms, int ttl = 64, const std::string& host = "host.test",
                    const std::string& address = "10.0.0.1") {
    return "Request(" + std::to_string(number) + " reply " + std::to_string(ms) + "ms TTL" + std::to_string(ttl) + " " +
           host + " " + address + ")";
}
// Has no time or TTL part, which matches EventText for a time-out whose time and TTL are both
// zero.
std::string NoReply(int number) { return "Request(" + std::to_string(number) + " no_reply host.test 10.0.0.1)"; }
std::string NotFound(const std::string& host) { return "LookupFailed(" + host + ")"; }
std::string Ended(const char* reason) { return "Ended(" + std::string(reason) + ")"; }

class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        resolver->addresses["host.test"] = Address(10, 0, 0, 1);
        resolver->addresses["new.test"] = Address(10, 0, 0, 2);
        resolver->addresses["0.0.0.0"] = Address(0, 0, 0, 0);
        for (const char* name : {"a", "b", "c", "x"}) resolver->addresses[name] = Address(10, 1, 0, 1);
        settings.pingHost = "host.test";
        // Four pings, 1 s of delay and a 10 s retry; the ArmRetry(10000) expected in
        // FailureLineShowsTheLoopedHost comes from this retrySeconds.
        settings.pingTotal = 4;
        settings.delaySeconds = 1;
        settings.retrySeconds = 10;
    }

    // Made on first use, so a test can set options first.
    thPing& Worker() {
        // A test that resets worker gets, on the next call, a thPing built with whatever options
        // it has set since.
        if (!worker) worker = std::make_unique<thPing>(owner, shared, resolver, echo, options);
        return *worker;
    }

    // One whole session, the way the window starts it, delivering effects until its end.
    void RunSession() {
        owner.StartSession(Worker(), settings);
        // DeliverUntilEnd returns false if the end never comes; the message then lists the effects
        // applied so far.
        ASSERT_TRUE(owner.DeliverUntilEnd(Worker())) << "the session did not end; applied: " << Text(owner.Applied());
    }

    // Declaration order matters. shared comes before owner, which takes it in its initializer, and
    // worker comes last, so it is destroyed first, before the owner and shared state it was given.
    SessionShared shared;
    FakeOwner owner{shared};
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    std::shared_ptr<ScriptedEchoFactory> echo = std::make_shared<ScriptedEchoFactory>();
    SessionSettings settings;
    // Each second of delay lasts 1 ms unless a test changes options before the worker is made, so
    // the table sessions run quickly.
    WorkerOptions options{std::chrono::milliseconds(1), {}};
    std::unique_ptr<thPing> worker;
};

// ---- Whole sessions as tables -------------------------------------------------------------------

struct SessionCase {
    const char* name;
    std::int32_t pingTotal;
    // The echo answers handed out in order, one per request.
    std::vector<EchoStep> script;
    std::vector<std::string> lines;
    // The expected effects and events, interleaved in the order the owner took them.
    std::vector<StepText> steps;
};

TEST_F(SessionTest, LimitedSessionsWriteTheTranscriptAndEffectsInOrder) {
    const std::string header = "Pinging host.test [10.0.0.1] with 32 bytes of data:\r\n";
    const std::string statsHeader = "\r\nPing statistics for 10.0.0.1:";
    const std::string rtHeader = "Approximate round trip times in milli-seconds:";
    const std::string timedOut = "Request timed out";
    // Worked numbers: "mixed" averages (10 + 11) / 2 to 10 and loses 1 of 3, which prints as 33%.
    // "Slow replies" sums 3 × 2000000000 = 6000000000, past the 4294967295 that 32 bits hold, yet
    // the average must still read 2000000000. With no reply, the packets line has no trailing
    // comma and the round-trip lines are absent.
    const SessionCase cases[] = {
        {"four replies, one of 0 ms, TTLs up to 255",
         4,
         {Reply(10), Reply(11, 128), Reply(0, 255), Reply(12)},
         {header, "Reply from 10.0.0.1: bytes = 32 time=10ms TTL=64",
          "Reply from 10.0.0.1: bytes = 32 time=11ms TTL=128", "Reply from 10.0.0.1: bytes = 32 time=0ms TTL=255",
          "Reply from 10.0.0.1: bytes = 32 time=12ms TTL=64", statsHeader,
          "    Packets: Sent = 4, Received = 4, Lost = 0 <0% loss>,", rtHeader,
          "    Minimum = 0ms, Maximum = 12ms, Average =  8ms"},
         {Refresh, Started(), Refresh, Replied(1, 10), Refresh, Replied(2, 11, 128), Refresh, Replied(3, 0, 255),
          Refresh, Replied(4, 12), Ended("count"), Uncheck, Terminate}},
        {"all time-outs: no comma and no round-trip lines",
         4,
         {Timeout(), Timeout(), Timeout(), Timeout()},
         {header, timedOut, timedOut, timedOut, timedOut, statsHeader,
          "    Packets: Sent = 4, Received = 0, Lost = 4 <100% loss>"},
         {Refresh, Started(), Refresh, NoReply(1), Refresh, NoReply(2), Refresh, NoReply(3), Refresh, NoReply(4),
          Ended("count"), Uncheck, Terminate}},
        {"one ping",
         1,
         {Reply(7)},
         {header, "Reply from 10.0.0.1: bytes = 32 time=7ms TTL=64", statsHeader,
          "    Packets: Sent = 1, Received = 1, Lost = 0 <0% loss>,", rtHeader,
          "    Minimum = 7ms, Maximum = 7ms, Average =  7ms"},
         {Refresh, Started(), Refresh, Replied(1, 7), Ended("count"), Uncheck, Terminate}},
        {"mixed: average 10 and 11 halves to 10, one of three lost",
         3,
         {Reply(10), Timeout(), Reply(11)},
         {header, "Reply from 10.0.0.1: bytes = 32 time=10ms TTL=64", timedOut,
          "Reply from 10.0.0.1: bytes = 32 time=11ms TTL=64", statsHeader,
          "    Packets: Sent = 3, Received = 2, Lost = 1 <33% loss>,", rtHeader,
          "    Minimum = 10ms, Maximum = 11ms, Average =  10ms"},
         {Refresh, Started(), Refresh, Replied(1, 10), Refresh, NoReply(2), Refresh, Replied(3, 11), Ended("count"),
          Uncheck, Terminate}},
        {"slow replies: the round-trip sum goes past 32 bits",
         3,
         {Reply(2000000000), Reply(2000000000), Reply(2000000000)},
         {header, "Reply from 10.0.0.1: bytes = 32 time=2000000000ms TTL=64",
          "Reply from 10.0.0.1: bytes = 32 time=2000000000ms TTL=64",
          "Reply from 10.0.0.1: bytes = 32 time=2000000000ms TTL=64", statsHeader,
          "    Packets: Sent = 3, Received = 3, Lost = 0 <0% loss>,", rtHeader,
          "    Minimum = 2000000000ms, Maximum = 2000000000ms, Average =  2000000000ms"},
         {Refresh, Started(), Refresh, Replied(1, 2000000000), Refresh, Replied(2, 2000000000), Refresh,
          Replied(3, 2000000000), Ended("count"), Uncheck, Terminate}},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        echo->script = c.script;
        settings.pingTotal = c.pingTotal;
        // The request count runs across the sessions of one fixture, so each case checks only the
        // difference.
        const int before = echo->Requests();
        RunSession();
        // Lines and Steps are compared whole each round, so after RunSession they hold only that
        // session's record.
        EXPECT_EQ(Text(owner.Lines()), Text(c.lines));
        EXPECT_EQ(Text(owner.Steps()), StepsText(c.steps));
        // With no stop, the shared count of sent pings reaches the total exactly.
        EXPECT_EQ(shared.pingSent.load(), c.pingTotal);
        EXPECT_EQ(echo->Requests() - before, c.pingTotal);
        EXPECT_FALSE(Worker().Running());
        EXPECT_TRUE(owner.Logged().empty()) << "logging is off";
    }
    // Counted over all five sessions: each open of the echo service is matched by a close.
    EXPECT_EQ(echo->Opened(), echo->Closed()) << "every session closes its echo service";
}

TEST_F(SessionTest, EventsCarryTheirTimesOnBothClocks) {
    // One second of delay lasts 30 ms here, so the sends lie at least that far apart.
    options.delayUnit = std::chrono::milliseconds(30);
    echo->script = {Reply(5), Timeout(), Reply(6)};
    settings.pingTotal = 3;
    // Wall-clock milliseconds since the epoch, taken before and after the run to bracket every
    // event time.
    const auto wall = [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
    const std::int64_t wallBefore = wall();
    const auto steadyBefore = SteadyClock::now();
    RunSession();
    const std::int64_t wallAfter = wall();
    const auto steadyAfter = SteadyClock::now();

    const auto& events = owner.Events();
    // Started, three RequestDone events and Ended; the message shows the steps when the count
    // differs.
    ASSERT_EQ(events.size(), 5u) << Text(owner.Steps());
    std::vector<EventTime> times;
    times.push_back(std::get<SessionStarted>(events[0]).time);
    for (int i = 1; i <= 3; ++i) {
        const auto& request = std::get<RequestDone>(events[static_cast<std::size_t>(i)]);
        EXPECT_EQ(request.number, i);
        // A request's time is its send time, not the time it finished.
        times.push_back(request.sent);
    }
    times.push_back(std::get<SessionEnded>(events[4]).time);
    for (std::size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_GE(times[i].wallMs, wallBefore);
        EXPECT_LE(times[i].wallMs, wallAfter);
        EXPECT_GE(times[i].steady, steadyBefore);
        EXPECT_LE(times[i].steady, steadyAfter);
        if (i > 0) {
            // Steady times must not decrease from one event to the next; wall time may step and is
            // only bracketed.
            EXPECT_GE(times[i].steady, times[i - 1].steady) << "in the order they happened";
        }
    }
    // A request's time is its send: each send follows the previous one's delay.
    EXPECT_GE(times[2].steady - times[1].steady, std::chrono::milliseconds(30));
    // At a delayUnit of 30 ms and delaySeconds 1, each gap between sends is at least the 30 ms
    // delay.
    EXPECT_GE(times[3].steady - times[2].steady, std::chrono::milliseconds(30));
}

// The event texts the expectations here are written in give each outcome and end reason its own name.
TEST_F(SessionTest, EventNamesAreTheirTextForm) {
    // A string_view on the right compares by content against the std::string the helper returns.
    const std::pair<std::string, std::string_view> names[] = {
        {OutcomeName(RequestOutcome::Reply), "reply"},  {OutcomeName(RequestOutcome::NoReply), "no_reply"},
        {EndReasonName(EndReason::Count), "count"},     {EndReasonName(EndReason::Stop), "stop"},
        {EndReasonName(EndReason::Failure), "failure"},
    };
    for (const auto& [name, expected] : names) EXPECT_EQ(name, expected);
}

TEST_F(SessionTest, WithLoggingOnEveryLineIsLoggedAfterItIsAdded) {
    settings.log = true;
    echo->script = {Reply(3), Timeout()};
    settings.pingTotal = 2;
    RunSession();
    // Logged must equal Lines in the same order: header, reply, time-out, statistics header,
    // packets, round-trip header and the minimum/maximum line.
    EXPECT_EQ(Text(owner.Logged()), Text(owner.Lines()));
    EXPECT_EQ(owner.Lines().size(), 7u) << "header, two requests, four statistics lines";
}

// ---- Stops ------------------------------------------------------------------------------------------

TEST_F(SessionTest, StopBeforeTheFirstRequestWritesZeroCounts) {
    // Held look-ups block inside the resolver; WaitForEntered(1) returns once the first look-up
    // has begun, so the stop lands while the worker is still looking up.
    resolver->HoldLookups();
    owner.StartSession(Worker(), settings);
    ASSERT_TRUE(resolver->WaitForEntered(1));
    // The user unticks "Ping" during the look-up.
    shared.pingChecked = false;
    shared.pingStop = true;
    resolver->Release();
    ASSERT_TRUE(owner.DeliverUntilEnd(Worker()));
    // With nothing sent, the packets line has no trailing comma and no round-trip lines follow.
    // The header still shows the address the held look-up returned.
    const std::vector<std::string> expected = {
        "Pinging host.test [10.0.0.1] with 32 bytes of data:\r\n",
        "\r\nPing statistics for 10.0.0.1:", "    Packets: Sent = 0, Received = 0, Lost = 0 <0% loss>"};
    EXPECT_EQ(Text(owner.Lines()), Text(expected));
    EXPECT_EQ(Text(owner.Steps()),
              StepsText(std::vector<StepText>{Refresh, Started(), Ended("stop"), Uncheck, Terminate}));
    // The stop is seen before the first request, so no echo is sent.
    EXPECT_EQ(echo->Requests(), 0);
}

TEST_F(SessionTest, StopDuringADelayTakesEffectWhenTheDelayIsOver) {
    // One second of delay lasts 300 ms here; the stop comes as the first delay begins.
    options.delayUnit = std::chrono::milliseconds(300);
    // The default time point means no stop yet; the hook runs at every delay but sets the stop
    // only at the first.
    SteadyClock::time_point stopAt{};
    options.onDelay = [&] {
        if (stopAt == SteadyClock::time_point{}) {
            stopAt = SteadyClock::now();
            shared.pingStop = true;
        }
    };
    settings.pingTotal = 3;
    RunSession();
    const auto lines = owner.Lines();
    // Header, one reply, statistics header, packets, round-trip header and the minimum/maximum
    // line; the packets line is at index 3.
    ASSERT_EQ(lines.size(), 6u) << Text(lines);
    EXPECT_EQ(lines[3], "    Packets: Sent = 1, Received = 1, Lost = 0 <0% loss>,");
    EXPECT_EQ(echo->Requests(), 1) << "no request after the stop";
    ASSERT_FALSE(owner.Events().empty());
    EXPECT_EQ(EventText(owner.Events().back()), Ended("stop"));
    // The statistics came only after the whole delay (a lower bound, safe on a busy machine).
    const auto statisticsAt = owner.LineTimes()[2];
    EXPECT_GE(statisticsAt - stopAt, std::chrono::milliseconds(300));
}

TEST_F(SessionTest, EndEventTellsACountSentInFullFromAStop) {
    struct Case {
        const char* name;
        std::int32_t pingTotal;
        int stopInDelay;  // the stop comes as this delay begins (1-based); 0: no stop
        const char* reason;
        std::int32_t sent;
    };
    // The third case stops in the delay after the last of two requests. Both were sent, so the
    // reason is count and the sent count is 2.
    const Case cases[] = {{"no stop", 2, 0, "count", 2},
                          {"a stop in the first of three delays", 3, 1, "stop", 1},
                          {"a stop in the last delay: the count was sent in full", 2, 2, "count", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh worker picks up this case's onDelay hook when Worker() builds it.
        worker.reset();
        // The counter sits in a shared_ptr that the hook captures by value, so every copy of the
        // hook counts through one integer.
        auto delays = std::make_shared<int>(0);
        options.onDelay = [&, delays, stopAt = c.stopInDelay] {
            if (++*delays == stopAt) shared.pingStop = true;
        };
        settings.pingTotal = c.pingTotal;
        RunSession();
        EXPECT_EQ(shared.pingSent.load(), c.sent);
        ASSERT_FALSE(owner.Events().empty());
        EXPECT_EQ(EventText(owner.Events().back()), Ended(c.reason));
    }
}

TEST_F(SessionTest, PingForeverEndsOnlyWhenPingIsUnticked) {
    struct Case {
        const char* name;
        bool untick;   // ckPing becomes unchecked
        bool setStop;  // PingStop is set
    };
    const Case cases[] = {{"untick alone, seen before the next request", true, false},
                          {"stop flag alone, seen right after the request", false, true},
                          {"the stop of ckPingClick: both", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.limited = false;
        // Ignored when limited is false; the session runs until a stop.
        settings.pingTotal = 2;  // no limit in this mode
        const int first = echo->Requests();
        // Eight replies are scripted, but only five may be used; the hook on the fifth request
        // raises the chosen flags while that request is in progress.
        echo->script.assign(8, Reply(1));
        // c is captured by copy, so the hook does not depend on the loop variable.
        echo->script[4].during = [&, c] {
            if (c.untick) shared.pingChecked = false;
            if (c.setStop) shared.pingStop = true;
        };
        RunSession();
        // Whichever flag is raised, the fifth request is the last one: an untick is seen before
        // the next request, a stop right after the current one.
        EXPECT_EQ(echo->Requests() - first, 5);
        const auto lines = owner.Lines();
        ASSERT_GE(lines.size(), 8u);
        // Header, five replies and the statistics header make seven lines, so the packets line is
        // at index 7.
        EXPECT_EQ(lines[7], "    Packets: Sent = 5, Received = 5, Lost = 0 <0% loss>,");
        EXPECT_EQ(owner.Applied().back(), Terminate);
        const auto& events = owner.Events();
        // Started, five RequestDone events and Ended(stop).
        ASSERT_EQ(events.size(), 7u) << Text(owner.Steps());
        EXPECT_EQ(EventText(events[5]), Replied(5, 1));
        EXPECT_EQ(EventText(events[6]), Ended("stop"));
    }
}

// ---- Hard stops and replaced workers ----------------------------------------------------------------

TEST_F(SessionTest, HardStopDuringAnEchoEndsTheWorkerWithoutTrace) {
    // The second request blocks in the echo until it is woken.
    echo->script = {Reply(1), Hold()};
    owner.StartSession(Worker(), settings);
    ASSERT_TRUE(echo->WaitForHold());
    EXPECT_TRUE(Worker().Running());
    const auto linesBefore = owner.Lines().size();
    Worker().HardStop();  // joins the woken worker: everything it did is in the queue by now
    EXPECT_FALSE(Worker().Running());
    // Nothing queued by the stopped ticket may add a line, a Terminate or an event.
    owner.DeliverQueued(Worker());
    EXPECT_EQ(owner.Lines().size(), linesBefore);
    for (const Effect& e : owner.Applied()) EXPECT_NE(e.kind, EffectKind::Terminate);
    EXPECT_TRUE(owner.Events().empty()) << "events of an ended ticket are dropped, also those posted before the stop: "
                                        << Text(owner.Steps());
    EXPECT_EQ(echo->Opened(), echo->Closed());
}

TEST_F(SessionTest, HardStopDuringALongDelayReturnsAtOnce) {
    options.delayUnit = std::chrono::milliseconds(1000);
    // At 1000 ms per delay second, the first delay lasts an hour, so only a wakeup can end it in
    // time.
    settings.delaySeconds = 3600;
    std::promise<void> inDelay;
    options.onDelay = [&] { inDelay.set_value(); };
    owner.StartSession(Worker(), settings);
    // The hook fulfils the promise when the worker enters its delay; Patience bounds the wait.
    ASSERT_EQ(inDelay.get_future().wait_for(Patience), std::future_status::ready);
    const auto start = SteadyClock::now();
    Worker().HardStop();
    // 20 s leaves room for a slow machine, yet it is far below the hour a sleeping worker would
    // need.
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(20)) << "far below the hour of delay";
    owner.DeliverQueued(Worker());
    for (const Effect& e : owner.Applied()) EXPECT_NE(e.kind, EffectKind::Terminate);
    EXPECT_EQ(owner.Lines().size(), 2u) << "header and one reply, nothing after";
}

TEST_F(SessionTest, ReplacedWorkerLeavesNoTrace) {
    enum class Where { Echo, Delay, Lookup };
    struct Case {
        const char* name;
        Where where;
    };
    const Case cases[] = {{"old worker waiting for a reply", Where::Echo},
                          {"old worker in its delay", Where::Delay},
                          {"old worker inside its look-up", Where::Lookup}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        worker.reset();
        auto inDelay = std::make_shared<std::promise<void>>();
        // Only the Delay case gets a long delay; the others must pass their delays quickly.
        options.delayUnit = std::chrono::milliseconds(c.where == Where::Delay ? 1000 : 1);
        // A promise may be fulfilled only once, and the hook runs at every delay, including the
        // new session's. The shared flag lets only the first call set it, and only in the Delay
        // case.
        options.onDelay = [inDelay, armed = std::make_shared<bool>(c.where == Where::Delay)] {
            if (*armed) {
                *armed = false;
                inDelay->set_value();
            }
        };
        echo->script.clear();
        if (c.where == Where::Echo) echo->script = {Reply(1), Hold()};
        settings.pingHost = "host.test";
        settings.delaySeconds = c.where == Where::Delay ? 3600 : 1;
        // WaitForEntered counts look-ups cumulatively, so the wait is for one more than have
        // already been made.
        const int lookupsBefore = static_cast<int>(resolver->Names().size());
        if (c.where == Where::Lookup) resolver->HoldLookups();

        owner.StartSession(Worker(), settings);
        switch (c.where) {
            case Where::Echo: ASSERT_TRUE(echo->WaitForHold()); break;
            case Where::Delay: ASSERT_EQ(inDelay->get_future().wait_for(Patience), std::future_status::ready); break;
            case Where::Lookup: ASSERT_TRUE(resolver->WaitForEntered(lookupsBefore + 1)); break;
        }
        // The user unticks and ticks again: the new session replaces the old worker.
        owner.ApplyEffect(Uncheck);
        SessionSettings next = settings;
        next.pingHost = "new.test";
        // One ping with a 1 s delay, so the new session ends quickly.
        next.pingTotal = 1;
        next.delaySeconds = 1;
        owner.StartSession(Worker(), next);
        // The old look-up answers only now, after it was abandoned (the new one waited with it).
        if (c.where == Where::Lookup) resolver->Release();
        ASSERT_TRUE(owner.DeliverUntilEnd(Worker()));
        // Let an abandoned look-up finish and its thread run out before looking; the ended
        // session's record goes with HardStop, leaving the fixture and thPing as holders.
        Worker().HardStop();
        // Drops to the fixture's and thPing's references only once the abandoned worker's thread
        // has released its copy.
        ASSERT_TRUE(WaitForOwners(resolver, 2)) << "the abandoned worker did not finish";
        owner.DeliverQueued(Worker());

        const std::vector<std::string> expected = {"Pinging new.test [10.0.0.2] with 32 bytes of data:\r\n",
                                                   "Reply from 10.0.0.2: bytes = 32 time=1ms TTL=64",
                                                   "\r\nPing statistics for 10.0.0.2:",
                                                   "    Packets: Sent = 1, Received = 1, Lost = 0 <0% loss>,",
                                                   "Approximate round trip times in milli-seconds:",
                                                   "    Minimum = 1ms, Maximum = 1ms, Average =  1ms"};
        EXPECT_EQ(Text(owner.Lines()), Text(expected));
        EXPECT_EQ(Text(owner.Steps()),
                  StepsText(std::vector<StepText>{Refresh, Started("new.test", "10.0.0.2"), Refresh,
                                                  Replied(1, 1, 64, "new.test", "10.0.0.2"), Ended("count"), Uncheck,
                                                  Terminate}))
            << "nothing of the old worker, neither effect nor event";
        // The new session's sent count is exactly its own single ping.
        EXPECT_EQ(shared.pingSent.load(), 1) << "the old worker counted nothing into the new session";
        EXPECT_EQ(echo->Opened(), echo->Closed());
    }
}

TEST_F(SessionTest, DeliverDropsEffectsOfAnEndedTicket) {
    echo->script = {Hold()};
    owner.StartSession(Worker(), settings);
    ASSERT_TRUE(echo->WaitForHold());
    // The ticket of the running session; Deliver applies an effect only while that ticket is
    // current.
    const WorkerTicketPtr ticket = Worker().CurrentTicket();
    ASSERT_TRUE(ticket);
    Worker().Deliver(ticket, Refresh);
    EXPECT_EQ(owner.Applied().size(), 1u) << "a current ticket's effect is applied";
    Worker().HardStop();
    // After HardStop ended the ticket, both effects are dropped, the Terminate included.
    Worker().Deliver(ticket, Terminate);
    Worker().Deliver(ticket, ArmRetry(10000));
    EXPECT_EQ(owner.Applied().size(), 1u) << "an ended ticket's effects are dropped";
}

TEST_F(SessionTest, RapidStartAndHardStopLeaveNoPileOfThreads) {
    // Enough holds for every one of the forty sessions to block in its echo.
    echo->script.assign(1000, Hold());
    const int threadsBefore = ThreadCount();
    for (int i = 0; i < 40; ++i) {
        // Holds is cumulative; waiting for one more confirms that this session's worker reached
        // its echo.
        const int holds = echo->Holds();
        owner.StartSession(Worker(), settings);
        // Every other worker is stopped inside its echo wait, the rest wherever they are.
        if (i % 2 == 0) {
            ASSERT_TRUE(echo->WaitForHold(holds + 1));
        }
        Worker().HardStop();
    }
    // A worker stopped during its (instant) look-up is left to finish by itself.
    EXPECT_EQ(WaitForThreadCount(threadsBefore), threadsBefore);

    // Workers caught in a look-up cannot be woken: they are left to finish, and go once the name
    // service answers.
    resolver->HoldLookups();
    const int lookupsBefore = static_cast<int>(resolver->Names().size());
    // Each new session replaces the previous worker while that worker is blocked in its look-up;
    // the cumulative count confirms that each one has entered.
    for (int i = 0; i < 5; ++i) {
        owner.StartSession(Worker(), settings);
        ASSERT_TRUE(resolver->WaitForEntered(lookupsBefore + i + 1));
    }
    Worker().HardStop();
    // Five threads remain: none of the blocked look-ups can be woken, so HardStop leaves them to
    // finish.
    EXPECT_EQ(ThreadCount(), threadsBefore + 5);
    resolver->Release();
    // Once released, each abandoned thread drops its copy of the resolver, leaving the fixture's
    // and thPing's.
    ASSERT_TRUE(WaitForOwners(resolver, 2));
    EXPECT_EQ(WaitForThreadCount(threadsBefore), threadsBefore);
    owner.DeliverQueued(Worker());
    // No abandoned session adds a line after its look-up answers.
    EXPECT_TRUE(owner.Lines().empty());
}

TEST_F(SessionTest, OwnerMayGoWhileALookupStillBlocks) {
    resolver->HoldLookups();
    {
        // These live on the heap so they can be destroyed mid-look-up, in dependency order:
        // worker, then owner, then shared state.
        auto ownShared = std::make_unique<SessionShared>();
        auto ownOwner = std::make_unique<FakeOwner>(*ownShared);
        auto ownWorker = std::make_unique<thPing>(*ownOwner, *ownShared, resolver, echo, options);
        ownOwner->StartSession(*ownWorker, settings);
        ASSERT_TRUE(resolver->WaitForEntered(1));
        // The destructor must not wait for the look-up.
        auto destroyed = std::async(std::launch::async, [&] { ownWorker.reset(); });
        ASSERT_EQ(destroyed.wait_for(Patience), std::future_status::ready);
        ownOwner.reset();
        ownShared.reset();
    }
    // The look-up answers after the owner has gone; the worker must touch none of it (the
    // sanitizer builds catch any use after free here).
    resolver->Release();
    // Only the fixture's reference remains once the abandoned thread has finished.
    EXPECT_TRUE(WaitForOwners(resolver, 1));
}

// ---- Failures -----------------------------------------------------------------------------------------

TEST_F(SessionTest, FailedLookupWritesTheFailureLineAndArmsTheRetry) {
    struct Case {
        const char* name;
        std::string host;
    };
    const Case cases[] = {
        {"unknown name", "nohost.test"}, {"the address 0.0.0.0", "0.0.0.0"}, {"a look-up that throws", "broken.test"}};
    resolver->throwFor = "broken.test";
    // 37 s is expected back as ArmRetry(37000).
    settings.retrySeconds = 37;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh worker per case.
        worker.reset();
        settings.pingHost = c.host;
        RunSession();
        EXPECT_FALSE(Worker().Running()) << "the worker ended itself";
        EXPECT_EQ(Text(owner.Lines()), Text({"Ping request could not find host " + c.host +
                                             ". Please check the name or Internet connection and try again."}));
        // No Started and no Ended event: after the failure line come the untick and the retry arm.
        EXPECT_EQ(Text(owner.Steps()),
                  StepsText(std::vector<StepText>{Refresh, NotFound(c.host), Uncheck, ArmRetry(37000)}));
        // Destroying the component joins the finished worker: anything it posted is queued now.
        worker.reset();
        EXPECT_EQ(owner.Queued(), 0u) << "no end handler after a failed look-up";
        // No request after a failed look-up.
        EXPECT_EQ(echo->Requests(), 0);
        EXPECT_EQ(echo->Opened(), echo->Closed()) << "the echo service is released";
    }
}

TEST_F(SessionTest, EchoServiceThatCannotOpenSaysWhyAndStaysStalled) {
    // Makes the IPv4 open fail with this errno; the line shows its standard message.
    echo->openError = EPERM;
    RunSession();
    EXPECT_EQ(Text(owner.Lines()),
              Text({"Cannot open the ICMP echo service: Operation not permitted. See README, ICMP permissions."}));
    // The Ended(failure) event and the Terminate are applied, but not the untick, so the Ping box
    // stays ticked.
    EXPECT_EQ(Text(owner.Steps()), StepsText(std::vector<StepText>{Refresh, Ended("failure"), Terminate}))
        << "no untick, no retry, no start";
    // The echo service is opened before any host is chosen, so a failed open makes no look-up.
    EXPECT_TRUE(resolver->Names().empty()) << "the host is neither chosen nor looked up";
    EXPECT_TRUE(shared.pingChecked.load());
    EXPECT_FALSE(Worker().Running());
}

// IPv6: the address of the look-up decides the echo service. The IPv4 one is opened first as
// always; an IPv6 address opens the ICMPv6 one before the first request, and every line shows the
// canonical address text.
TEST_F(SessionTest, IpvSixAddressOpensTheIcmp6ServiceAndShowsTheAddress) {
    // The bytes of fd00:77::a, which every line must show in canonical form.
    std::array<std::uint8_t, 16> v6{0xfd, 0x00, 0x00, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a};
    resolver->addresses["six.test"] = IpAddress::FromV6(v6);
    settings.pingHost = "six.test";
    settings.pingTotal = 2;
    echo->script = {Reply(3, 61), Timeout()};
    RunSession();
    EXPECT_EQ(
        Text(owner.Lines()),
        Text({"Pinging six.test [fd00:77::a] with 32 bytes of data:\r\n",
              "Reply from fd00:77::a: bytes = 32 time=3ms TTL=61", "Request timed out",
              "\r\nPing statistics for fd00:77::a:", "    Packets: Sent = 2, Received = 1, Lost = 1 <50% loss>,",
              "Approximate round trip times in milli-seconds:", "    Minimum = 3ms, Maximum = 3ms, Average =  3ms"}));
    EXPECT_EQ(
        Text(owner.Steps()),
        StepsText(std::vector<StepText>{
            Refresh, Started("six.test", "fd00:77::a"), Refresh, Replied(1, 3, 61, "six.test", "fd00:77::a"), Refresh,
            std::string("Request(2 no_reply six.test fd00:77::a)"), Ended("count"), Uncheck, Terminate}));
    // Each opened service is recorded: IPv4 first, then IPv6 because the address is IPv6.
    EXPECT_EQ(echo->Families(), (std::vector{IpAddress::Family::V4, IpAddress::Family::V6}));
    // Both requests go to the IPv6 address.
    EXPECT_EQ(echo->Destinations(), (std::vector{IpAddress::FromV6(v6), IpAddress::FromV6(v6)}));
    EXPECT_EQ(echo->Opened(), echo->Closed()) << "both services are released";

    // An IPv4 address never opens the ICMPv6 service.
    settings.pingHost = "host.test";
    settings.pingTotal = 1;
    RunSession();
    // The list accumulates over the fixture, so the IPv4 session adds only V4.
    EXPECT_EQ(echo->Families(), (std::vector{IpAddress::Family::V4, IpAddress::Family::V6, IpAddress::Family::V4}));
}

TEST_F(SessionTest, Icmp6ServiceThatCannotOpenSaysWhyAndStaysStalled) {
    resolver->addresses["six.test"] = IpAddress::FromV6({0xfd, 0x00, 0x00, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    settings.pingHost = "six.test";
    struct Case {
        int error;
        const char* line;
    };
    const Case cases[] = {
        {EPERM, "Cannot open the ICMPv6 echo service: Operation not permitted. See README, ICMP permissions."},
        {EAFNOSUPPORT, "Cannot open the ICMPv6 echo service: Address family not supported by protocol."},
    };
    for (const Case& c : cases) {
        // Only the ICMPv6 open fails; the IPv4 service was already opened and must still be
        // closed.
        echo->openError6 = c.error;
        RunSession();
        // The README pointer appears only for EPERM; EAFNOSUPPORT shows the bare message.
        EXPECT_EQ(Text(owner.Lines()), Text({c.line}));
        EXPECT_EQ(Text(owner.Steps()), StepsText(std::vector<StepText>{Refresh, Ended("failure"), Terminate}))
            << "no header, no untick, no retry";
        EXPECT_EQ(echo->Requests(), 0);
        EXPECT_TRUE(shared.pingChecked.load());
        EXPECT_EQ(echo->Opened(), echo->Closed()) << "the IPv4 service is released too";
    }
}

TEST_F(SessionTest, LogWriteFailureEndsTheSessionAtThatLine) {
    settings.log = true;
    echo->script = {Reply(4), Reply(5), Reply(6), Reply(7)};
    // The third log write fails: header, first reply, then the second reply's line.
    owner.FailLogWrite(3);  // the second reply line
    RunSession();
    const std::vector<std::string> expected = {"Pinging host.test [10.0.0.1] with 32 bytes of data:\r\n",
                                               "Reply from 10.0.0.1: bytes = 32 time=4ms TTL=64",
                                               "Reply from 10.0.0.1: bytes = 32 time=5ms TTL=64", "Stream write error"};
    // The failing line still reaches the transcript, followed by "Stream write error", but it is
    // missing from the log.
    EXPECT_EQ(Text(owner.Lines()), Text(expected));
    EXPECT_EQ(Text(owner.Logged()), Text({expected[0], expected[1]}));
    // The second reply's Refresh is applied, but no event follows it; the session ends with
    // failure.
    EXPECT_EQ(Text(owner.Steps()), StepsText(std::vector<StepText>{Refresh, Started(), Refresh, Replied(1, 4), Refresh,
                                                                   Ended("failure"), Terminate}))
        << "no untick and no retry: pinging stays on";
    // The session ends after the second request, whose line failed to log.
    EXPECT_EQ(echo->Requests(), 2);
    EXPECT_EQ(echo->Opened(), echo->Closed());
}

// ---- Looping hosts ---------------------------------------------------------------------------------------

TEST_F(SessionTest, LoopHostsMovesOnBeforeEachSession) {
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        std::int32_t savedIndex;
        bool loop;
        std::vector<std::string> pinged;  // over four sessions
        std::vector<std::int32_t> indexAfter;
    };
    // Worked: with the saved index 0, each session first advances, 0→1 (b), 1→2 (c), 2→0 (a) and
    // 0→1 (b). An index of -1, 7 or -5 starts at entry 0. With one entry, no entries, or looping
    // off, the host box's text x is pinged and the index is left alone.
    const Case cases[] = {
        {"saved selection a", {"a", "b", "c"}, 0, true, {"b", "c", "a", "b"}, {1, 2, 0, 1}},
        {"no selection", {"a", "b", "c"}, -1, true, {"a", "b", "c", "a"}, {0, 1, 2, 0}},
        {"selection past the end", {"a", "b", "c"}, 7, true, {"a", "b", "c", "a"}, {0, 1, 2, 0}},
        {"index below -1 starts at the first entry", {"a", "b", "c"}, -5, true, {"a", "b", "c", "a"}, {0, 1, 2, 0}},
        {"one entry: the host text", {"a"}, 0, true, {"x", "x", "x", "x"}, {0, 0, 0, 0}},
        {"no entries: the host text", {}, -1, true, {"x", "x", "x", "x"}, {-1, -1, -1, -1}},
        {"loop off", {"a", "b", "c"}, 0, false, {"x", "x", "x", "x"}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The owner's own selection, which a SelectHost effect updates and the next session reads
        // back.
        owner.hostIndex = c.savedIndex;
        settings.hosts = c.hosts;
        settings.loopHosts = c.loop;
        settings.pingTotal = 1;
        for (std::size_t s = 0; s < c.pinged.size(); ++s) {
            settings.pingHost = "x";               // the host box's text
            settings.hostIndex = owner.hostIndex;  // FHostIndex as the session starts
            RunSession();
            const auto lines = owner.Lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "Pinging " + c.pinged[s] + " [10.1.0.1] with 32 bytes of data:\r\n");
            EXPECT_EQ(resolver->Names().back(), c.pinged[s]);
            EXPECT_EQ(owner.hostIndex, c.indexAfter[s]);
            // When looping moves on, SelectHost is the first effect applied, and its value is the
            // new index.
            const bool selected = !owner.Applied().empty() && owner.Applied().front().kind == EffectKind::SelectHost;
            EXPECT_EQ(selected, c.pinged[s] != "x");
            if (selected) {
                EXPECT_EQ(owner.Applied().front(), Select(c.indexAfter[s]));
            }
        }
    }
}

TEST_F(SessionTest, FailureLineShowsTheLoopedHost) {
    settings.hosts = {"a", "gone.test", "c"};
    settings.loopHosts = true;
    // From index 0 the loop moves to entry 1, gone.test, which the resolver lacks, so the failure
    // line names it and not the host box's text a.
    settings.hostIndex = 0;
    settings.pingHost = "a";
    RunSession();
    EXPECT_EQ(Text(owner.Steps()),
              StepsText(std::vector<StepText>{Select(1), Refresh, NotFound("gone.test"), Uncheck, ArmRetry(10000)}));
    EXPECT_EQ(Text(owner.Lines()),
              Text({"Ping request could not find host gone.test. Please check the name or Internet connection and "
                    "try again."}));
}

// ---- Running ---------------------------------------------------------------------------------------------

TEST_F(SessionTest, RunningFromStartUntilTheEndHandlerIsApplied) {
    echo->script = {Reply(1)};
    settings.pingTotal = 1;
    EXPECT_FALSE(Worker().Running());
    owner.StartSession(Worker(), settings);
    EXPECT_TRUE(Worker().Running());
    // Up to the untick, the end handler has not run yet.
    ASSERT_TRUE(owner.DeliverUntil(Worker(), [](const std::vector<Effect>& applied) {
        return !applied.empty() && applied.back().kind == EffectKind::UncheckPing;
    }));
    EXPECT_TRUE(Worker().Running());
    ASSERT_TRUE(owner.DeliverUntilEnd(Worker()));
    EXPECT_FALSE(Worker().Running());
    Worker().HardStop();  // on an ended worker: nothing
    EXPECT_FALSE(Worker().Running());
}

}  // namespace
}  // namespace kestrun
