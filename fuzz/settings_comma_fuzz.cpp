// The host list's comma text: reading any text never fails, and reading what was written gives
// the same list, for lists read from the input and for lists cut from it.
#include "settings/CommaText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) std::abort();  // a broken property is the fuzzer's finding
}

void checkRoundTrip(const std::vector<std::string>& items) {
    const std::string text = kestrun::toCommaText(items);
    check(kestrun::fromCommaText(text) == items);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    checkRoundTrip(kestrun::fromCommaText(input));

    // The first byte cuts the rest into items, so any item (empty ones, quotes, commas, blanks,
    // control characters, code 0) reaches the writer.
    if (!input.empty()) {
        const char separator = input.front();
        std::vector<std::string> items;
        std::string_view rest = input.substr(1);
        if (!rest.empty()) {
            for (;;) {
                const std::size_t cut = rest.find(separator);
                items.emplace_back(rest.substr(0, cut));
                if (cut == std::string_view::npos) break;
                rest.remove_prefix(cut + 1);
            }
        }
        checkRoundTrip(items);
    }
    return 0;
}
