/*
 * Pins the history report formatting to exact strings: ISO local times with their offset, seconds
 * text, the text report, outage CSV and JSON of a worked run, the n/a and null forms of figures
 * with nothing behind them, escaping of host names in text and CSV, and per-sample CSV and JSON
 * rows. Each test fixes the time zone with ScopedTimeZone first, because the printed times depend
 * on it.
 */
#include <gtest/gtest.h>

#include "tests/history/history_test_util.h"
#include "history/ReportFormat.h"
#include "tests/support/time_zone.h"

namespace kestrun::history {
namespace {

constexpr std::int64_t kBase = 1'772'892'309'000;  // 2026-03-07 14:05:09 UTC

// Whole-run figures (empty range) at threshold 3; host "a" becomes id 0 and any other host id 1,
// which matches the order of the HostNames lists below.
Statistics Worked(const std::string& text) {
    StatisticsBuilder builder({}, 3);
    for (auto step : test_support::ParseSteps(text)) {
        step.sample.wallMs += kBase;
        builder.Add(step.host == "a" ? 0 : 1, step.session, step.sample);
    }
    return builder.Finish();
}

TEST(ReportFormatTest, IsoTimesCarryTheLocalOffset) {
    const struct {
        const char* zone;
        std::int64_t ms;
        const char* text;
    } rows[] = {
        {"UTC0", kBase, "2026-03-07T14:05:09.000+00:00"}, {"UTC0", kBase + 995, "2026-03-07T14:05:09.995+00:00"},
        {"EST5", kBase, "2026-03-07T09:05:09.000-05:00"}, {"<+0530>-5:30", kBase, "2026-03-07T19:35:09.000+05:30"},
        {"UTC0", -1, "1969-12-31T23:59:59.999+00:00"},
    };
    // -1 ms prints as the last millisecond before the epoch, so times are split into seconds and
    // milliseconds by rounding down, not toward zero. POSIX zone strings invert the sign: EST5
    // prints -05:00 and <+0530>-5:30 prints +05:30.
    for (const auto& r : rows) {
        test_support::ScopedTimeZone zone(r.zone);
        EXPECT_EQ(IsoLocalTime(r.ms), r.text) << r.zone;
    }
    // Three decimals with the sign kept: -1500 gives -1.500.
    EXPECT_EQ(SecondsText(9993), "9.993");
    EXPECT_EQ(SecondsText(0), "0.000");
    EXPECT_EQ(SecondsText(-1500), "-1.500");
}

// Steps at 0..4000 ms after kBase: a 10 ms reply at 0, losses at 1000, 2000 and 3000, a 12 ms
// reply at 4000. The period ends at the last sample plus its round trip, 4000 + 12 = 4012. The
// outage runs from the first loss to the closing reply, 3000 ms. Availability is (4012 - 3000) /
// 4012 = 25.224%. Jitter 2.0 is |12 - 10|, and p50 is 10 because the nearest rank of two values at
// 50% is the first.
TEST(ReportFormatTest, TextCsvAndJsonOfAWorkedRun) {
    test_support::ScopedTimeZone zone("UTC0");
    // Replies of 10 and 12 ms around three losses: one outage of 3 s, period 4.012 s.
    const Statistics s = Worked("R10 T T T R12");
    const HostNames hosts = {"a"};
    EXPECT_EQ(ReportText(s, hosts, 3),
              "Period:       2026-03-07T14:05:09.000+00:00 to 2026-03-07T14:05:13.012+00:00\n"
              "Requests:     5 sent, 2 replies, 3 lost (60.0% loss)\n"
              "Round trip:   min 10 ms, mean 11.0 ms, max 12 ms; p50 10 ms, p95 12 ms, p99 12 ms; jitter 2.0 ms\n"
              "Outages:      1 (3 or more losses in a row), downtime 3.000 s, longest 3.000 s\n"
              "Availability: 25.224%\n"
              "\n"
              "Host  Start                          End                            Duration  Lost\n"
              "a     2026-03-07T14:05:10.000+00:00  2026-03-07T14:05:13.000+00:00   3.000 s     3\n");
    EXPECT_EQ(OutagesCsv(s, hosts),
              "host,start,end,duration_s,lost,open\n"
              "a,2026-03-07T14:05:10.000+00:00,2026-03-07T14:05:13.000+00:00,3.000,3,false\n");
    // With no type argument the object opens straight with "period", unlike the "summary" call in
    // the next test.
    EXPECT_EQ(ReportJson(s, hosts),
              "{\"period\":{\"start\":\"2026-03-07T14:05:09.000+00:00\",\"end\":\"2026-03-07T14:05:13.012+00:00\"},"
              "\"requests\":5,\"replies\":2,\"lost\":3,\"lookups_failed\":0,\"loss_percent\":60.0,"
              "\"rtt_ms\":{\"min\":10,\"mean\":11.0,\"max\":12,\"p50\":10,\"p95\":12,\"p99\":12,\"jitter\":2.0},"
              "\"outages\":[{\"host\":\"a\",\"start\":\"2026-03-07T14:05:10.000+00:00\","
              "\"end\":\"2026-03-07T14:05:13.000+00:00\",\"duration_s\":3.000,\"lost\":3,\"open\":false,"
              "\"clipped\":false}],\"downtime_s\":3.000,\"longest_outage_s\":3.000,\"availability_percent\":25.224}");
}

TEST(ReportFormatTest, OpenOutagesLookupsAndNoReplies) {
    test_support::ScopedTimeZone zone("UTC0");
    // N at 0 is a failed look-up of host a, followed by a loss of a at 1000, a loss of b at 2000
    // and a loss of a at 3000. Host a's outage starts at the look-up and counts it, for 3 lost.
    // Because it is open, it ends at its last loss plus 3000 ms, which is 6000. Host b's single
    // loss stays under the threshold. Sent counts only the three losses.
    const Statistics s = Worked("N T b:T T");
    const HostNames hosts = {"a", "far,away"};
    const std::string text = ReportText(s, hosts, 3);
    EXPECT_NE(text.find("Requests:     3 sent, 0 replies, 3 lost (100.0% loss), 1 failed look-ups\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Round trip:   no replies\n"), std::string::npos) << text;
    EXPECT_NE(text.find("a     2026-03-07T14:05:09.000+00:00  2026-03-07T14:05:15.000+00:00   6.000 s     3  open\n"),
              std::string::npos)
        << text;
    const std::string json = ReportJson(s, hosts, "summary");
    EXPECT_EQ(json.rfind("{\"type\":\"summary\",\"period\":", 0), 0u) << json;
    EXPECT_NE(json.find("\"rtt_ms\":{\"min\":null,\"mean\":null,\"max\":null,\"p50\":null,\"p95\":null,\"p99\":null,"
                        "\"jitter\":null}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"lookups_failed\":1,"), std::string::npos);

    // No samples means no period, so both period ends print as null.
    const Statistics none = StatisticsBuilder({}, 3).Finish();
    EXPECT_EQ(ReportJson(none, hosts).rfind("{\"period\":{\"start\":null,\"end\":null},\"requests\":0,", 0), 0u);
}

TEST(ReportFormatTest, FiguresOfNothingAreNotAvailable) {
    test_support::ScopedTimeZone zone("UTC0");
    const HostNames hosts = {"a"};
    // No sample at all: no loss, no availability (not "100.000%").
    const Statistics none = StatisticsBuilder({}, 3).Finish();
    const std::string text = ReportText(none, hosts, 3);
    EXPECT_NE(text.find("Requests:     0 sent, 0 replies, 0 lost (loss n/a)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Availability: n/a\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
    const std::string json = ReportJson(none, hosts);
    EXPECT_NE(json.find("\"loss_percent\":null,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"availability_percent\":null}"), std::string::npos) << json;
    // Failed look-ups only: a period, so an availability, but no request to have a loss.
    const Statistics lookups = Worked("N N");
    EXPECT_NE(ReportText(lookups, hosts, 3).find("0 lost (loss n/a), 2 failed look-ups\n"), std::string::npos);
    EXPECT_NE(ReportJson(lookups, hosts).find("\"loss_percent\":null,"), std::string::npos);
    EXPECT_EQ(ReportJson(lookups, hosts).find("\"availability_percent\":null"), std::string::npos);
}

TEST(ReportFormatTest, HostsFromLogsAreEscapedInTextAndGuardedInCsv) {
    test_support::ScopedTimeZone zone("UTC0");
    const Statistics s = Worked("T T T b:T b:T b:T");
    const HostNames hosts = {"\x1b]0;owned\x07", "=cmd|' /C calc'!A0"};
    const std::string text = ReportText(s, hosts, 3);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    // The escape byte is written out as the text \x1b, and the name still begins its outage row
    // right after a newline.
    EXPECT_NE(text.find("\n\\x1b]0;owned\\x07 "), std::string::npos) << text;
    const std::string csv = OutagesCsv(s, hosts);
    // A name starting with '=' gets a leading apostrophe; it holds no comma or double quote, so it
    // is not wrapped in quotes.
    EXPECT_NE(csv.find("\n'=cmd|' /C calc'!A0,2026-"), std::string::npos) << csv;
    EXPECT_EQ(csv.find('\x1b'), std::string::npos) << csv;
    Sample lost;
    lost.wallMs = kBase;
    // A default Sample prints as timeout with empty rtt and ttl. The host "@x" gets the apostrophe
    // too, while the address "-1" is written as given.
    EXPECT_EQ(SampleCsvRow(lost, "@x", "-1"), "2026-03-07T14:05:09.000+00:00,'@x,-1,timeout,,");
}

TEST(ReportFormatTest, SamplesAsCsvAndJson) {
    test_support::ScopedTimeZone zone("UTC0");
    Sample reply;
    reply.wallMs = kBase;
    reply.outcome = Outcome::Reply;
    reply.rttMs = 10;
    reply.ttl = 64;
    Sample lost;
    lost.wallMs = kBase + 1000;
    lost.outcome = Outcome::Timeout;
    Sample lookup;
    lookup.wallMs = kBase + 2000;
    lookup.outcome = Outcome::NotFound;
    EXPECT_EQ(SampleCsvHeader(), "time,host,address,outcome,rtt_ms,ttl");
    EXPECT_EQ(SampleCsvRow(reply, "a", "10.0.0.1"), "2026-03-07T14:05:09.000+00:00,a,10.0.0.1,reply,10,64");
    // A comma makes the field quoted and inner quotes are doubled; the '%' of a scoped IPv6
    // address needs neither.
    EXPECT_EQ(SampleCsvRow(lost, "x,y", "fe80::1%eth0"),
              "2026-03-07T14:05:10.000+00:00,\"x,y\",fe80::1%eth0,timeout,,");
    EXPECT_EQ(SampleCsvRow(lookup, "say \"hi\"", ""), "2026-03-07T14:05:11.000+00:00,\"say \"\"hi\"\"\",,not_found,,");
    EXPECT_EQ(SampleJson(reply, "a", "10.0.0.1"),
              "{\"type\":\"sample\",\"time\":\"2026-03-07T14:05:09.000+00:00\",\"host\":\"a\",\"address\":\"10.0.0.1\","
              "\"outcome\":\"reply\",\"rtt_ms\":10,\"ttl\":64}");
    EXPECT_EQ(SampleJson(lost, "a", "10.0.0.1"),
              "{\"type\":\"sample\",\"time\":\"2026-03-07T14:05:10.000+00:00\",\"host\":\"a\",\"address\":\"10.0.0.1\","
              "\"outcome\":\"timeout\",\"rtt_ms\":null,\"ttl\":null}");
    EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

}  // namespace
}  // namespace kestrun::history
