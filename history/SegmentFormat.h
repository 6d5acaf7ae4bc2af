#pragma once

// The bytes of a history segment file (`*.kst`): one UTC day of samples, appended as they come.
//
// All numbers little-endian.
//
//   Header, 32 bytes:
//     0  8  magic 89 4B 53 54 0D 0A 1A 0A ("\x89KST\r\n\x1a\n": no log line starts so, and a
//           transfer that changes line ends or stops at ^Z shows)
//     8  2  version (1)
//    10  2  0
//    12  4  0
//    16  8  the day's start, ms since 1970-01-01 UTC (sample times are offsets from it)
//    24  8  0
//
//   Then records. A sample is 16 bytes:
//     0  1  0x10 + outcome (0 reply, 1 time-out, 2 failed look-up)
//     1  2  series number within the file
//     3  1  TTL (replies)
//     4  4  send time, ms after the day's start (below 86 400 000)
//     8  4  steady-clock offset: (steady - wall) less its session's, ms
//    12  2  round trip, ms (replies)
//    14  2  CRC-16/CCITT of bytes 0..13
//
//   Every other record: tag (1), 0 (1), payload length (2), payload, CRC-32 of the tag, the 0, the
//   length and the payload (4).
//     0x20 series:    number (2), hop (2), host length (2), host, address length (2), address
//                     (hop 0 and no address: the session's own requests; the path rows name theirs)
//     0x21 session:   series (2), flags (1; 1 = it carries on from the day before), wall ms (8),
//                     steady ms (8), address length (2), address
//     0x22 end:       series (2), wall ms (8)
//
// A series is defined in a file before its first use there; numbers are the file's own, so each
// file reads alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/Sample.h"

namespace kestrun::history::segment {

inline constexpr unsigned char kMagic[8] = {0x89, 'K', 'S', 'T', '\r', '\n', 0x1A, '\n'};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 32;
inline constexpr std::size_t kSampleBytes = 16;
inline constexpr std::int64_t kDayMs = 86'400'000;

inline constexpr std::uint8_t kTagSample = 0x10;  // + outcome
inline constexpr std::uint8_t kTagSeries = 0x20;
inline constexpr std::uint8_t kTagSession = 0x21;
inline constexpr std::uint8_t kTagEnd = 0x22;

inline constexpr std::uint8_t kSessionCarriesOn = 1;

// The key of a series: the session's own requests of a host are hop 0 without an address.
struct SeriesKey {
    std::string host;
    std::uint16_t hop = 0;
    std::string address;
    bool operator==(const SeriesKey&) const = default;
};

std::uint16_t Crc16(const unsigned char* p, std::size_t n);
std::uint32_t Crc32(const unsigned char* p, std::size_t n);

// The day's start (UTC) of a time, and a segment's name for it ("2026-03-07.kst").
std::int64_t DayStart(std::int64_t wallMs);
std::string DayFileName(std::int64_t dayStartMs);
// The day a segment's name gives, when it is one (a suffix such as ".1" before ".kst" allowed).
std::optional<std::int64_t> DayOfFileName(std::string_view name);

std::string Header(std::int64_t dayStartMs);

// What the first bytes of a file say it is.
enum class Kind { History, NewerHistory, NotHistory };
Kind KindOf(const unsigned char* p, std::size_t n);
// Whether a file starts with the magic (a history file of any version). Reads at most 8 bytes.
bool StartsAsHistory(const std::string& path);

void AppendSample(std::string& out, std::uint16_t series, std::int64_t dayStartMs, std::int32_t steadyOffset,
                  const Sample& s);
void AppendSeries(std::string& out, std::uint16_t number, const SeriesKey& key);
void AppendSession(std::string& out, std::uint16_t series, bool carriesOn, std::int64_t wallMs, std::int64_t steadyMs,
                   std::string_view address);
void AppendEnd(std::string& out, std::uint16_t series, std::int64_t wallMs);

// One record read back.
struct Record {
    std::uint8_t tag = 0;
    std::uint16_t series = 0;
    // Sample
    Sample sample;  // wallMs set; steadyMs holds only the offset until the reader adds its session's
    std::int32_t steadyOffset = 0;
    // Series
    SeriesKey key;
    // Session / end
    bool carriesOn = false;
    std::int64_t wallMs = 0;
    std::int64_t steadyMs = 0;
    std::string address;
};

// Reads the record at p (n bytes left): its length, 0 when the bytes are cut short, damaged or not
// a record.
std::size_t ReadRecord(const unsigned char* p, std::size_t n, std::int64_t dayStartMs, Record& record);

}  // namespace kestrun::history::segment
