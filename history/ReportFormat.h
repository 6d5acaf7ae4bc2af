#pragma once

// The report of a range as people and programs read it: a text summary with the outage ledger,
// the ledger as CSV, the whole report as JSON, and samples as CSV rows or JSON objects. Times are
// ISO 8601 in local time with its offset; durations are seconds with milliseconds.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/Sample.h"
#include "history/Statistics.h"
#include "history/TextOut.h"

namespace kestrun::history {

// "2026-03-07T14:05:09.995+01:00" for ms since 1970 UTC, by the process's time zone.
std::string IsoLocalTime(std::int64_t unixMs);

// "9.993" for 9993 ms.
std::string SecondsText(std::int64_t ms);

// "reply", "timeout", "not_found".
std::string_view OutcomeText(Outcome outcome);

// Host ids to names, as the store numbers them.
using HostNames = std::vector<std::string>;

// The summary block, then one aligned line per outage (start, end, duration, lost; open and
// clipped ones say so). Host names are shown as TerminalText. Without requests the loss is "n/a",
// without any sample the availability too.
std::string ReportText(const Statistics& stats, const HostNames& hosts, int threshold);

// "host,start,end,duration_s,lost,open" and one row per outage.
std::string OutagesCsv(const Statistics& stats, const HostNames& hosts);

// One JSON object in one line: {"period":{"start","end"},"requests",...,"availability_percent"}.
// Figures that need what is missing are null: the loss without requests, the availability without
// any sample, round trips without replies.
// `type`, when given, comes first as "type":"<type>" (the live summary).
std::string ReportJson(const Statistics& stats, const HostNames& hosts, std::string_view type = {});

// Samples: "time,host,address,outcome,rtt_ms,ttl" and its rows (round trip and TTL empty unless
// a reply), or one JSON object per sample with "type":"sample".
std::string SampleCsvHeader();
std::string SampleCsvRow(const Sample& sample, std::string_view host, std::string_view address);
std::string SampleJson(const Sample& sample, std::string_view host, std::string_view address);

}  // namespace kestrun::history
