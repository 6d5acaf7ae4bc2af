#pragma once

// kestrun-cli --format csv|json: one record per sample as it happens instead of the transcript,
// and at the end the statistics and outage ledger of the whole run. The samples are not kept: the
// summary is tallied as they come, so a run of months holds no more than a run of minutes.

#include <cstdio>
#include <optional>
#include <string_view>

#include "engine/SessionEvents.h"
#include "history/RunSummary.h"

namespace kestrun {

enum class LiveFormat { Csv, Json };

// "csv" or "json"; nullopt for anything else.
std::optional<LiveFormat> ParseLiveFormat(std::string_view text);

class LiveOutput {
public:
    // CSV: the header and a row per sample on `out`, the report as text on `err` at the end.
    // JSON: an object per sample, then one "summary" object in the report's shape, all on `out`.
    LiveOutput(LiveFormat format, int threshold, std::FILE* out, std::FILE* err);

    void Begin();
    // An event of the current session (owner's thread).
    void OnEvent(const SessionEvent& event);
    // The run has ended: the statistics and ledger of every sample.
    void Finish();

    // The errno of the first write that failed, 0 while every write succeeded. After a failure
    // nothing more is written: the owner ends the run with the reason.
    int WriteError() const { return writeError_; }

private:
    void Write(std::FILE* to, const std::string& text);

    LiveFormat format_;
    int threshold_;
    std::FILE* out_;
    std::FILE* err_;
    history::RunSummary summary_;
    bool finished_ = false;
    int writeError_ = 0;
};

}  // namespace kestrun
