/*
 * Turns samples, series definitions, session starts and ends into the bytes of a day segment, and
 * reads those bytes back one record at a time. Writers append a header once and then records to a
 * caller's string, framing each variable record with a CRC-32 over its tag, length and payload;
 * samples are fixed at 16 bytes and carry their own CRC-16. ReadRecord returns the length consumed
 * so a reader can step through a buffer, and 0 whenever bytes are short, fail their check or hold
 * an unknown tag. The day helpers map times to UTC day starts and file names and back.
 */
#include "history/SegmentFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <limits>

namespace kestrun::history::segment {
namespace {

// Builds the MSB-first lookup table once at compile time, each entry being the byte shifted
// through eight steps of the polynomial, so Crc16 handles a whole byte per step.
constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t c = static_cast<std::uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        t[i] = c;
    }
    return t;
}
// Same for the bit-reversed CRC-32, shifting right so the low bit leads.
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kCrc16 = MakeCrc16Table();
constexpr auto kCrc32 = MakeCrc32Table();

template <typename T>
void Put(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // the hosts we build for are little-endian
    out.append(b, sizeof(T));
}
template <typename T>
T Get(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

void PutText(std::string& out, std::string_view text) {
    // Texts longer than the 2-byte length field can state are cut to 65535 bytes rather than
    // writing a length that disagrees with the bytes.
    const std::size_t n = std::min<std::size_t>(text.size(), 0xFFFF);
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(n));
    out.append(text.data(), n);
}

// A record of variable length: tag, 0, length, payload, CRC-32.
void Frame(std::string& out, std::uint8_t tag, const std::string& payload) {
    // The record's start is kept so the CRC covers the tag, the zero byte and the length as well
    // as the payload.
    const std::size_t at = out.size();
    out.push_back(static_cast<char>(tag));
    out.push_back(0);
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(payload.size()));
    out += payload;
    Put<std::uint32_t>(out, Crc32(reinterpret_cast<const unsigned char*>(out.data() + at), out.size() - at));
}

// A text within a payload; false when it runs past the payload's end.
bool GetText(const unsigned char*& p, const unsigned char* end, std::string& text) {
    // Needs the two length bytes first, then the stated count; on failure p may already have moved
    // past the length.
    if (end - p < 2) return false;
    const std::uint16_t n = Get<std::uint16_t>(p);
    p += 2;
    if (end - p < n) return false;
    text.assign(reinterpret_cast<const char*>(p), n);
    p += n;
    return true;
}

}  // namespace

std::uint16_t Crc16(const unsigned char* p, std::size_t n) {
    std::uint16_t c = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) c = static_cast<std::uint16_t>((c << 8) ^ kCrc16[((c >> 8) ^ p[i]) & 0xFF]);
    return c;
}

std::uint32_t Crc32(const unsigned char* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = kCrc32[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::int64_t DayStart(std::int64_t wallMs) {
    // Integer division truncates toward zero, so a negative time is moved back one more day to
    // floor it: -1 gives d = -1 and a start of -86 400 000, not 0.
    const std::int64_t d = wallMs / kDayMs - (wallMs % kDayMs < 0 ? 1 : 0);
    return d * kDayMs;
}

std::string DayFileName(std::int64_t dayStartMs) {
    const std::time_t t = static_cast<std::time_t>(dayStartMs / 1000);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.kst", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return name;
}

std::optional<std::int64_t> DayOfFileName(std::string_view name) {
    // Fourteen is the length of the shortest accepted name, a date of ten characters plus ".kst";
    // anything between the date's dot and the suffix, such as ".1", is left unchecked.
    if (name.size() < 14 || !name.ends_with(".kst")) return std::nullopt;
    int y = 0, m = 0, d = 0;
    char rest[8] = {};
    const std::string copy(name.substr(0, 10));
    // Only the first ten characters are scanned, so the trailing %1s matches nothing and the count
    // is 3 when they are exactly a date; a stray character there makes it 4.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%1s", &y, &m, &d, rest) != 3) return std::nullopt;
    const char after = name[10];
    if (after != '.') return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    return static_cast<std::int64_t>(::timegm(&tm)) * 1000;
}

std::string Header(std::int64_t dayStartMs) {
    // Eight magic bytes and then fields of 2, 2, 4, 8 and 8 bytes make up the 32-byte header.
    std::string h(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
    Put<std::uint16_t>(h, kVersion);
    Put<std::uint16_t>(h, 0);
    Put<std::uint32_t>(h, 0);
    Put<std::int64_t>(h, dayStartMs);
    Put<std::int64_t>(h, 0);
    return h;
}

Kind KindOf(const unsigned char* p, std::size_t n) {
    if (n < sizeof kMagic || std::memcmp(p, kMagic, sizeof kMagic) != 0) return Kind::NotHistory;
    if (n < kHeaderBytes) return Kind::History;  // cut within its header: read as empty
    // The version sits right after the magic; a file of a later version is told apart so it is not
    // read as this one.
    return Get<std::uint16_t>(p + 8) > kVersion ? Kind::NewerHistory : Kind::History;
}

bool StartsAsHistory(const std::string& path) {
    // Opened non-blocking so that a FIFO given as path does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char b[sizeof kMagic];
    const ssize_t got = ::pread(fd, b, sizeof b, 0);
    ::close(fd);
    return got == static_cast<ssize_t>(sizeof b) && std::memcmp(b, kMagic, sizeof b) == 0;
}

void AppendSample(std::string& out, std::uint16_t series, std::int64_t dayStartMs, std::int32_t steadyOffset,
                  const Sample& s) {
    unsigned char b[kSampleBytes];
    // The outcome rides in the tag, so a reader learns a record is a 16-byte sample from its first
    // byte.
    b[0] = static_cast<unsigned char>(kTagSample + static_cast<std::uint8_t>(s.outcome));
    std::memcpy(b + 1, &series, 2);
    b[3] = s.outcome == Outcome::Reply ? s.ttl : 0;
    // A time 1000 ms into the day stores 1000; ReadRecord rejects any stored offset of a whole day
    // or more.
    const std::uint32_t offset = static_cast<std::uint32_t>(s.wallMs - dayStartMs);
    std::memcpy(b + 4, &offset, 4);
    std::memcpy(b + 8, &steadyOffset, 4);
    // Only replies carry a round trip; a value of 70000 is stored as 65535 and a negative one as
    // 0.
    const std::uint16_t rtt =
        s.outcome == Outcome::Reply ? static_cast<std::uint16_t>(std::clamp(s.rttMs, 0, 0xFFFF)) : std::uint16_t{0};
    std::memcpy(b + 12, &rtt, 2);
    const std::uint16_t crc = Crc16(b, 14);
    std::memcpy(b + 14, &crc, 2);
    out.append(reinterpret_cast<const char*>(b), sizeof b);
}

void AppendSeries(std::string& out, std::uint16_t number, const SeriesKey& key) {
    std::string payload;
    Put<std::uint16_t>(payload, number);
    Put<std::uint16_t>(payload, key.hop);
    PutText(payload, key.host);
    PutText(payload, key.address);
    Frame(out, kTagSeries, payload);
}

void AppendSession(std::string& out, std::uint16_t series, bool carriesOn, std::int64_t wallMs, std::int64_t steadyMs,
                   std::string_view address) {
    std::string payload;
    Put<std::uint16_t>(payload, series);
    payload.push_back(carriesOn ? static_cast<char>(kSessionCarriesOn) : 0);
    Put<std::int64_t>(payload, wallMs);
    Put<std::int64_t>(payload, steadyMs);
    PutText(payload, address);
    Frame(out, kTagSession, payload);
}

void AppendEnd(std::string& out, std::uint16_t series, std::int64_t wallMs) {
    std::string payload;
    Put<std::uint16_t>(payload, series);
    Put<std::int64_t>(payload, wallMs);
    Frame(out, kTagEnd, payload);
}

std::size_t ReadRecord(const unsigned char* p, std::size_t n, std::int64_t dayStartMs, Record& r) {
    // An empty tail reads as the end, the same 0 as a damaged record.
    if (n == 0) return 0;
    const std::uint8_t tag = p[0];
    if (tag >= kTagSample && tag <= kTagSample + 2) {
        // A sample is accepted only when all 16 bytes are there and the CRC-16 of its first 14
        // matches.
        if (n < kSampleBytes || Get<std::uint16_t>(p + 14) != Crc16(p, 14)) return 0;
        const std::uint32_t offset = Get<std::uint32_t>(p + 4);
        if (offset >= kDayMs) return 0;
        r.tag = kTagSample;
        r.series = Get<std::uint16_t>(p + 1);
        r.sample = Sample{};
        r.sample.outcome = static_cast<Outcome>(tag - kTagSample);
        r.sample.wallMs = dayStartMs + offset;
        r.steadyOffset = Get<std::int32_t>(p + 8);
        if (r.sample.outcome == Outcome::Reply) {
            r.sample.ttl = p[3];
            r.sample.rttMs = Get<std::uint16_t>(p + 12);
        }
        return kSampleBytes;
    }
    // Framed records must have the zero byte and at least tag, length and CRC present before the
    // length can be trusted.
    if (tag < kTagSeries || tag > kTagEnd || n < 8 || p[1] != 0) return 0;
    const std::size_t length = Get<std::uint16_t>(p + 2);
    // The whole record is 8 bytes plus the payload; an end record's 10-byte payload makes 18.
    if (n < 8 + length || Get<std::uint32_t>(p + 4 + length) != Crc32(p, 4 + length)) return 0;
    const unsigned char* q = p + 4;
    const unsigned char* end = q + length;
    r.tag = tag;
    // Every field read below is bounds-checked against the payload's end, not n, so a payload too
    // short for its tag fails even when its CRC is right.
    auto need = [&](std::size_t k) { return static_cast<std::size_t>(end - q) >= k; };
    if (!need(2)) return 0;
    r.series = Get<std::uint16_t>(q);
    q += 2;
    switch (tag) {
        case kTagSeries:
            if (!need(2)) return 0;
            r.key.hop = Get<std::uint16_t>(q);
            q += 2;
            if (!GetText(q, end, r.key.host) || !GetText(q, end, r.key.address)) return 0;
            break;
        case kTagSession:
            // Seventeen is the flag byte plus the two 8-byte times.
            if (!need(17)) return 0;
            r.carriesOn = (q[0] & kSessionCarriesOn) != 0;
            r.wallMs = Get<std::int64_t>(q + 1);
            r.steadyMs = Get<std::int64_t>(q + 9);
            q += 17;
            if (!GetText(q, end, r.address)) return 0;
            break;
        case kTagEnd:
            if (!need(8)) return 0;
            r.wallMs = Get<std::int64_t>(q);
            break;
        default: return 0;
    }
    // Payload bytes after the last known field are skipped over, not rejected.
    return 8 + length;
}

}  // namespace kestrun::history::segment
