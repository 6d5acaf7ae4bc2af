/*
 * Decides, before the window is built, whether the session bus named by a
 * DBUS_SESSION_BUS_ADDRESS-style string answers in time. BusSocketOf picks the socket and decodes
 * its escapes through Unescape; ProbeSessionBus connects without blocking and sends the sign-in's
 * first line. One deadline, measured by Left and waited on through Wait, bounds both the connect
 * and the reply, so waitMs limits the whole probe.
 */
#include "shell/window/SessionBusProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kestrun {

namespace {

std::string Unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A '%' with two characters after it is read as a hex byte and both are skipped; when they
        // do not parse, the '%' is copied as is.
        if (value[i] == '%' && i + 2 < value.size()) {
            unsigned code = 0;
            if (std::sscanf(value.substr(i + 1, 2).c_str(), "%2x", &code) == 1) {
                out += static_cast<char>(code);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

// Milliseconds left until `deadline`, at least 0.
int Left(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at 0 because a negative poll time-out would wait without end.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline, through signals. Returns poll's revents, 0 on time-out.
short Wait(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, Left(deadline));
        if (n > 0) return p.revents;
        if (n == 0) return 0;
        // Any other error comes back as POLLERR: Silent for the connect wait, which checks
        // POLLOUT, but Answers for the reply wait, which checks only for 0.
        if (errno != EINTR) return POLLERR;
    }
}

}  // namespace

std::string BusSocketOf(const std::string& address) {
    std::size_t begin = 0;
    // E.g. "tcp:host=x;unix:abstract=/tmp/b,guid=1" skips the tcp entry and returns "@/tmp/b"; a
    // unix entry with neither key falls through to the next.
    while (begin <= address.size()) {
        std::size_t end = address.find(';', begin);
        if (end == std::string::npos) end = address.size();
        const std::string entry = address.substr(begin, end - begin);
        begin = end + 1;
        if (entry.rfind("unix:", 0) != 0) continue;
        std::size_t at = 5;
        while (at < entry.size()) {
            std::size_t comma = entry.find(',', at);
            if (comma == std::string::npos) comma = entry.size();
            const std::string pair = entry.substr(at, comma - at);
            at = comma + 1;
            if (pair.rfind("path=", 0) == 0) return Unescape(pair.substr(5));
            if (pair.rfind("abstract=", 0) == 0) return std::string(1, '@').append(Unescape(pair.substr(9)));
        }
    }
    return {};
}

BusProbe ProbeSessionBus(const std::string& address, int waitMs) {
    const std::string name = BusSocketOf(address);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // This rejects "" and a lone "@", and a name with no room left for a path's terminating nul.
    if (name.size() <= 1 || name.size() >= sizeof where.sun_path) return BusProbe::Unknown;
    socklen_t length = 0;
    // sun_path[0] keeps the zero byte from the value-initialisation, and the length counts exactly
    // the name's bytes, the '@' standing for that nul.
    if (name[0] == '@') {
        std::memcpy(where.sun_path + 1, name.data() + 1, name.size() - 1);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    } else {
        std::memcpy(where.sun_path, name.data(), name.size());
        length = static_cast<socklen_t>(sizeof where);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return BusProbe::Unknown;
    BusProbe result = BusProbe::Answers;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0) {
        // No socket there, or refused: the bus library fails as fast, nothing waits.
        if (errno != EAGAIN && errno != EINPROGRESS) {
            ::close(fd);
            return BusProbe::Answers;
        }
        // A full backlog: the bus does not take its connections.
        if ((Wait(fd, POLLOUT, deadline) & POLLOUT) == 0) result = BusProbe::Silent;
    }
    if (result == BusProbe::Answers) {
        // The sign-in's first line: a nul byte, then the request to sign in as this user. Any answer
        // (accepted, rejected, closed) shows a bus that is alive.
        char uid[32];
        // The uid is sent as hex of its decimal digits: uid 1000 becomes "31303030".
        std::snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(::geteuid()));
        std::string line(1, '\0');
        line += "AUTH EXTERNAL ";
        for (const char* c = uid; *c; ++c) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*c));
            line += hex;
        }
        line += "\r\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
            ::close(fd);
            return BusProbe::Answers;
        }
        // Only a time-out gives Silent; data, a hang-up or an error all leave Answers.
        if (Wait(fd, POLLIN, deadline) == 0) result = BusProbe::Silent;
    }
    ::close(fd);
    return result;
}

}  // namespace kestrun
