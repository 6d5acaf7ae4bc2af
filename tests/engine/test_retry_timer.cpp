// The one-shot logic of the retry timer, on a clock the test moves by hand.

#include <gtest/gtest.h>

#include <vector>

#include "engine/RetryTimer.h"

namespace kestrun {
namespace {

using Ms = std::chrono::milliseconds;

// One scripted action on the timer, with the state expected right after it; a field that its kind
// does not use stays false or zero in the tables.
struct Step {
    enum Kind { Arm, Disarm, Check } kind;
    long long at;        // ms after the test's zero
    long long interval;  // Arm only
    bool fires;          // Check only
    // Checked after every step, whatever its kind, so an Arm must leave the timer armed and a
    // firing Check must leave it disarmed.
    bool armedAfter;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Each case runs on a fresh timer; the times of its steps are offsets from one shared zero, and
// only Check passes a time at which the timer may fire.
TEST(RetryTimer, FiresOncePerArmingAFullIntervalAfterIt) {
    // Worked re-arm: armed at 0 for 10000, then at 6000 for 10000, it is due at 16000, not 10000.
    // The shorter re-arm at 1000 for 2000 is due at 3000, ahead of the first deadline.
    const Case cases[] = {
        {"fires at its interval and disarms itself",
         {{Step::Arm, 0, 10000, false, true},
          {Step::Check, 9999, 0, false, true},
          {Step::Check, 10000, 0, true, false},
          {Step::Check, 20000, 0, false, false}}},
        {"re-arming restarts the full interval",
         {{Step::Arm, 0, 10000, false, true},
          {Step::Arm, 6000, 10000, false, true},
          {Step::Check, 10000, 0, false, true},
          {Step::Check, 15999, 0, false, true},
          {Step::Check, 16000, 0, true, false}}},
        {"re-arming with a shorter interval",
         {{Step::Arm, 0, 10000, false, true},
          {Step::Arm, 1000, 2000, false, true},
          {Step::Check, 3000, 0, true, false}}},
        {"a late check fires once",
         {{Step::Arm, 0, 1000, false, true},
          {Step::Check, 50000, 0, true, false},
          {Step::Check, 50001, 0, false, false}}},
        {"disarmed never fires",
         {{Step::Arm, 0, 1000, false, true},
          {Step::Disarm, 500, 0, false, false},
          {Step::Check, 5000, 0, false, false}}},
        {"never armed", {{Step::Check, 0, 0, false, false}, {Step::Check, 100000, 0, false, false}}},
        {"armed again after firing",
         {{Step::Arm, 0, 1000, false, true},
          {Step::Check, 1000, 0, true, false},
          {Step::Arm, 1500, 1000, false, true},
          {Step::Check, 2499, 0, false, true},
          {Step::Check, 2500, 0, true, false}}},
    };
    // Zero sits one hour past the clock's epoch, so every step's time point comes after a
    // default-constructed one.
    const auto zero = RetryTimer::Clock::time_point{} + std::chrono::hours(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RetryTimer timer;
        for (const Step& s : c.steps) {
            const auto at = zero + Ms(s.at);
            switch (s.kind) {
                case Step::Arm:
                    timer.Arm(s.interval, at);
                    // The interval reads back exactly as it was given, in milliseconds.
                    EXPECT_EQ(timer.IntervalMs(), s.interval);
                    break;
                case Step::Disarm: timer.Disarm(); break;
                // A check that fires disarms the timer; this is why a second late check, at 50001,
                // returns false.
                case Step::Check: EXPECT_EQ(timer.FireIfDue(at), s.fires) << "at " << s.at; break;
            }
            EXPECT_EQ(timer.Armed(), s.armedAfter) << "at " << s.at;
        }
    }
}

}  // namespace
}  // namespace kestrun
