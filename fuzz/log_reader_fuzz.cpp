// The log reader on any bytes, in the C locale's format and in a 12-hour one: reading never fails
// or crashes, every sample it reports is in the store, and the figures over the store add up.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "history/LogReader.h"

namespace {

std::string ScratchFile() {
    char path[] = "/tmp/kestrun-log-fuzz-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) std::abort();
    ::close(fd);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = ScratchFile();
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);

    using namespace kestrun::history;
    const kestrun::LocaleTimeFormat formats[] = {
        kestrun::LocaleTimeFormat{},
        kestrun::LocaleTimeFormat::FromLangInfo("%m/%d/%Y", "%r", "AM", "PM", "%I:%M:%S %p"),
    };
    for (const auto& format : formats) {
        HistoryStore store;
        LogReadOptions options;
        options.format = format;
        const LogReadResult result = ReadLogFiles({path, path}, store, options);
        // The same file given twice is read once.
        if (!result.errors.empty() || result.filesRead != 1) std::abort();
        if (store.SampleCount() != result.samples) std::abort();
        const Statistics stats = store.Stats(std::nullopt, {}, 1);
        if (stats.requests + stats.lookupsFailed != result.samples) std::abort();
        if (stats.replies + stats.lost != stats.requests) std::abort();
        if (stats.availabilityPercent < 0 || stats.availabilityPercent > 100) std::abort();
        if (const auto extent = store.Extent()) {
            std::uint64_t seen = 0;
            for (const Bucket& b : store.Buckets(std::nullopt, {extent->from, extent->to + 1}, 7)) {
                seen += b.requests + b.lookupsFailed;
            }
            if (seen != result.samples) std::abort();
        }
    }
    return 0;
}
