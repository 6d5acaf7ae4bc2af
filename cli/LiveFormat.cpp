/*
 * Turns session events into CSV or JSON records as they come and also feeds each event to a
 * running summary. Begin writes the CSV header, OnEvent writes a record per request or failed
 * look-up, and Finish prints the summary once. Every write goes through Write, which stops all
 * output after the first failure.
 */
#include "cli/LiveFormat.h"

#include <cerrno>
#include <chrono>
#include <type_traits>

#include "history/ReportFormat.h"

namespace kestrun {

std::optional<LiveFormat> ParseLiveFormat(std::string_view text) {
    if (text == "csv") return LiveFormat::Csv;
    if (text == "json") return LiveFormat::Json;
    return std::nullopt;
}

LiveOutput::LiveOutput(LiveFormat format, int threshold, std::FILE* out, std::FILE* err)
    : format_(format), threshold_(threshold), out_(out), err_(err), summary_(threshold) {}

void LiveOutput::Write(std::FILE* to, const std::string& text) {
    // The first errno is kept (EIO when none was set), and every later write is skipped.
    if (writeError_ != 0) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), to) == text.size() && std::fflush(to) == 0) return;
    writeError_ = errno != 0 ? errno : EIO;
}

void LiveOutput::Begin() {
    if (format_ == LiveFormat::Csv) Write(out_, history::SampleCsvHeader() + "\n");
}

void LiveOutput::OnEvent(const SessionEvent& event) {
    // Every event goes into the summary, including kinds that produce no record.
    summary_.Record(event);
    history::Sample sample;
    std::string host, address;
    if (const auto* request = std::get_if<RequestDone>(&event)) {
        sample.wallMs = request->sent.wallMs;
        sample.outcome =
            request->outcome == RequestOutcome::Reply ? history::Outcome::Reply : history::Outcome::Timeout;
        // A timeout's record carries an rtt and a ttl of 0.
        sample.rttMs = request->outcome == RequestOutcome::Reply ? request->roundTripMs : 0;
        sample.ttl = request->outcome == RequestOutcome::Reply ? request->ttl : 0;
        host = request->host;
        address = AddressText(request->address);
    } else if (const auto* failed = std::get_if<LookupFailed>(&event)) {
        sample.wallMs = failed->time.wallMs;
        sample.outcome = history::Outcome::NotFound;
        host = failed->host;
    } else {
        return;
    }
    Write(out_, (format_ == LiveFormat::Csv ? history::SampleCsvRow(sample, host, address)
                                            : history::SampleJson(sample, host, address)) +
                    "\n");
}

void LiveOutput::Finish() {
    // finished_ lets Finish run only once, so a second call prints no second summary.
    if (finished_) return;
    finished_ = true;
    const history::Statistics stats = summary_.Stats();
    const history::HostNames& names = summary_.Hosts();
    if (format_ == LiveFormat::Csv) {
        // CSV keeps stdout for records only, so its text summary goes to err_; JSON adds a summary
        // object to the same stream.
        Write(err_, history::ReportText(stats, names, threshold_));
    } else {
        Write(out_, history::ReportJson(stats, names, "summary") + "\n");
    }
}

}  // namespace kestrun
