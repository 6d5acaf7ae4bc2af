/*
 * Turns run statistics, outage lists and single samples into a text summary, CSV and JSON.
 * ReportText writes labelled summary lines and then, when there are outages, a table whose column
 * widths come from its widest cells. OutagesCsv and ReportJson write the same outage list in their
 * own forms. SampleCsvRow and SampleJson each write one sample. Every time goes through
 * IsoLocalTime and every duration through SecondsText, so all the forms agree. Figures without a
 * basis (no requests, no period, no replies, no jitter pair) become "n/a" in the text and null in
 * the JSON.
 */
#include "history/ReportFormat.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kestrun::history {
namespace {

// An id past the end of the name list gives an empty name instead of reading out of range.
std::string HostOf(const HostNames& hosts, std::uint32_t id) { return id < hosts.size() ? hosts[id] : std::string(); }

// Pads only. Text already as wide as `width` or wider comes back unchanged, so a long cell widens
// its column instead of being cut.
std::string PadRight(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}
std::string PadLeft(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// Figures worked out of nothing are not figures: the loss without requests, the availability
// without any sample.
bool HasLoss(const Statistics& s) { return s.requests > 0; }
bool HasAvailability(const Statistics& s) { return s.hasPeriod; }

// The summary's labels line up their values.
std::string Label(const char* label) { return PadRight(label, 14); }

}  // namespace

std::string IsoLocalTime(std::int64_t unixMs) {
    std::int64_t seconds = unixMs / 1000;
    std::int64_t ms = unixMs % 1000;
    // Integer division truncates toward zero. For -1500 ms it gives -1 s and -500 ms, and
    // borrowing a second turns that into -2 s and 500 ms, so the millisecond field stays in
    // 0..999.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    char date[40];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff is seconds east of UTC. An offset of 3600 prints "+01:00". An offset of -19800 has
    // magnitude 19800, which is 5 h and 30 min, and prints "-05:30".
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[80];
    std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(ms), offset < 0 ? '-' : '+',
                  magnitude / 3600, magnitude / 60 % 60);
    return text;
}

std::string SecondsText(std::int64_t ms) {
    // The sign is taken off before splitting so the remainder is never negative. -1500 prints
    // "-1.500" rather than "-1.-500".
    const bool negative = ms < 0;
    const std::int64_t m = negative ? -ms : ms;
    char text[40];
    std::snprintf(text, sizeof text, "%s%lld.%03lld", negative ? "-" : "", static_cast<long long>(m / 1000),
                  static_cast<long long>(m % 1000));
    return text;
}

std::string_view OutcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::Reply: return "reply";
        case Outcome::Timeout: return "timeout";
        case Outcome::NotFound: return "not_found";
    }
    // Reached only by a value outside the three enumerators, which then reads as a timeout.
    return "timeout";
}

std::string ReportText(const Statistics& s, const HostNames& hosts, int threshold) {
    std::string out;
    if (s.hasPeriod) {
        out += Label("Period:") + IsoLocalTime(s.periodStartMs) + " to " + IsoLocalTime(s.periodEndMs) + "\n";
    } else {
        out += Label("Period:") + "no samples\n";
    }
    // The loss percentage is shown only when HasLoss holds; the counts are always printed.
    out += Label("Requests:") + std::to_string(s.requests) + " sent, " + std::to_string(s.replies) + " replies, " +
           std::to_string(s.lost) + " lost (" +
           (HasLoss(s) ? LossPercentText(s.lossPercent) + "% loss)" : std::string("loss n/a)"));
    // The failed look-ups clause appears only when there were any, so ordinary runs keep a shorter
    // line.
    if (s.lookupsFailed > 0) out += ", " + std::to_string(s.lookupsFailed) + " failed look-ups";
    out += "\n";
    if (s.hasRoundTrip) {
        out += Label("Round trip:") + "min " + std::to_string(s.rttMinMs) + " ms, mean " + FixedText(s.rttMeanMs, 1) +
               " ms, max " + std::to_string(s.rttMaxMs) + " ms; p50 " + std::to_string(s.rttP50Ms) + " ms, p95 " +
               std::to_string(s.rttP95Ms) + " ms, p99 " + std::to_string(s.rttP99Ms) + " ms";
        if (s.hasJitter) out += "; jitter " + FixedText(s.jitterMs, 1) + " ms";
        out += "\n";
    } else {
        out += Label("Round trip:") + "no replies\n";
    }
    // The threshold is echoed so a reader knows how many consecutive losses made an outage in
    // these figures.
    out += Label("Outages:") + std::to_string(s.outages.size()) + " (" + std::to_string(threshold) +
           " or more losses in a row), downtime " + SecondsText(s.downtimeMs) + " s, longest " +
           SecondsText(s.longestOutageMs) + " s\n";
    out += Label("Availability:") +
           (HasAvailability(s) ? FixedText(s.availabilityPercent, 3) + "%" : std::string("n/a")) + "\n";
    // With no outages the table is omitted entirely, including its header row.
    if (s.outages.empty()) return out;

    std::vector<std::vector<std::string>> rows;
    // The header is a row like the others so that the width pass below also covers the titles.
    rows.push_back({"Host", "Start", "End", "Duration", "Lost", ""});
    for (const Outage& o : s.outages) {
        std::string note;
        if (o.open) note = "open";
        // The note is built so both flags read "open, clipped" and neither leaves it empty.
        if (o.clipped) note += note.empty() ? "clipped" : ", clipped";
        rows.push_back({TerminalText(HostOf(hosts, o.host)), IsoLocalTime(o.startMs), IsoLocalTime(o.endMs),
                        SecondsText(o.DurationMs()) + " s", std::to_string(o.lost), note});
    }
    // Six widths, one per column. The note column's width is computed but never used for padding
    // because it is last.
    std::vector<std::size_t> width(6, 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    out += "\n";
    for (const auto& row : rows) {
        // Host, start and end are left-aligned and duration and lost right-aligned, so numbers
        // line up by their last digit. Columns are separated by two spaces.
        std::string line = PadRight(row[0], width[0]) + "  " + PadRight(row[1], width[1]) + "  " +
                           PadRight(row[2], width[2]) + "  " + PadLeft(row[3], width[3]) + "  " +
                           PadLeft(row[4], width[4]);
        // The note is appended only when present, so rows without one carry no trailing separator.
        if (!row[5].empty()) line += "  " + row[5];
        out += line + "\n";
    }
    return out;
}

std::string OutagesCsv(const Statistics& s, const HostNames& hosts) {
    std::string out = "host,start,end,duration_s,lost,open\n";
    for (const Outage& o : s.outages) {
        // Only the host goes through CsvCell. Times and numbers contain no commas and stay bare.
        // The clipped flag has no column here, unlike in the JSON.
        out += CsvCell(HostOf(hosts, o.host)) + "," + IsoLocalTime(o.startMs) + "," + IsoLocalTime(o.endMs) + "," +
               SecondsText(o.DurationMs()) + "," + std::to_string(o.lost) + "," + (o.open ? "true" : "false") + "\n";
    }
    return out;
}

std::string ReportJson(const Statistics& s, const HostNames& hosts, std::string_view type) {
    std::string out = "{";
    // The type key comes first, with its comma, only when a type is given.
    if (!type.empty()) out += "\"type\":" + JsonString(type) + ",";
    if (s.hasPeriod) {
        out += "\"period\":{\"start\":" + JsonString(IsoLocalTime(s.periodStartMs)) +
               ",\"end\":" + JsonString(IsoLocalTime(s.periodEndMs)) + "}";
    } else {
        out += "\"period\":{\"start\":null,\"end\":null}";
    }
    out += ",\"requests\":" + std::to_string(s.requests) + ",\"replies\":" + std::to_string(s.replies) +
           ",\"lost\":" + std::to_string(s.lost) + ",\"lookups_failed\":" + std::to_string(s.lookupsFailed) +
           ",\"loss_percent\":";
    // Figures that need a reply (or a pair of them, or any sample) are null without one.
    auto number = [](bool has, const std::string& text) { return has ? text : std::string("null"); };
    out += number(HasLoss(s), LossPercentText(s.lossPercent));
    out += ",\"rtt_ms\":{\"min\":" + number(s.hasRoundTrip, std::to_string(s.rttMinMs)) +
           ",\"mean\":" + number(s.hasRoundTrip, FixedText(s.rttMeanMs, 1)) +
           ",\"max\":" + number(s.hasRoundTrip, std::to_string(s.rttMaxMs)) +
           ",\"p50\":" + number(s.hasRoundTrip, std::to_string(s.rttP50Ms)) +
           ",\"p95\":" + number(s.hasRoundTrip, std::to_string(s.rttP95Ms)) +
           ",\"p99\":" + number(s.hasRoundTrip, std::to_string(s.rttP99Ms)) +
           ",\"jitter\":" + number(s.hasJitter, FixedText(s.jitterMs, 1)) + "}";
    out += ",\"outages\":[";
    for (std::size_t i = 0; i < s.outages.size(); ++i) {
        const Outage& o = s.outages[i];
        if (i > 0) out += ",";
        // The separating comma is written before each outage after the first, so the array never
        // ends in a comma.
        out += "{\"host\":" + JsonString(HostOf(hosts, o.host)) + ",\"start\":" + JsonString(IsoLocalTime(o.startMs)) +
               ",\"end\":" + JsonString(IsoLocalTime(o.endMs)) + ",\"duration_s\":" + SecondsText(o.DurationMs()) +
               ",\"lost\":" + std::to_string(o.lost) + ",\"open\":" + (o.open ? "true" : "false") +
               ",\"clipped\":" + (o.clipped ? "true" : "false") + "}";
    }
    // Downtime and the longest outage are always numbers. Only availability can be null.
    out += "],\"downtime_s\":" + SecondsText(s.downtimeMs) + ",\"longest_outage_s\":" + SecondsText(s.longestOutageMs) +
           ",\"availability_percent\":" + number(HasAvailability(s), FixedText(s.availabilityPercent, 3)) + "}";
    return out;
}

std::string SampleCsvHeader() { return "time,host,address,outcome,rtt_ms,ttl"; }

std::string SampleCsvRow(const Sample& sample, std::string_view host, std::string_view address) {
    std::string out = IsoLocalTime(sample.wallMs) + "," + CsvCell(host) + "," + CsvCell(address) + "," +
                      std::string(OutcomeText(sample.outcome)) + ",";
    // For anything but a reply, the single extra comma leaves both rtt_ms and ttl empty. A timeout
    // row ends "timeout,," and still has six columns.
    if (sample.outcome == Outcome::Reply)
        out += std::to_string(sample.rttMs) + "," + std::to_string(sample.ttl);
    else
        out += ",";
    return out;
}

std::string SampleJson(const Sample& sample, std::string_view host, std::string_view address) {
    const bool reply = sample.outcome == Outcome::Reply;
    // Mirrors the CSV row, with null in place of the empty rtt and ttl fields for non-replies.
    return "{\"type\":\"sample\",\"time\":" + JsonString(IsoLocalTime(sample.wallMs)) +
           ",\"host\":" + JsonString(host) + ",\"address\":" + JsonString(address) +
           ",\"outcome\":" + JsonString(OutcomeText(sample.outcome)) +
           ",\"rtt_ms\":" + (reply ? std::to_string(sample.rttMs) : std::string("null")) +
           ",\"ttl\":" + (reply ? std::to_string(sample.ttl) : std::string("null")) + "}";
}

}  // namespace kestrun::history
