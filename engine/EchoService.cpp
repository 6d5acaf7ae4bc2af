#include "EchoService.h"

#include <cerrno>
#include <cstring>

namespace kestrun {

std::string EchoOpenErrorText(int error, IpAddress::Family family) {
    char buffer[256];
    // The GNU strerror_r, which may return a static text instead of filling the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    std::string line = std::string(family == IpAddress::Family::V6 ? "Cannot open the ICMPv6 echo service: "
                                                                   : "Cannot open the ICMP echo service: ") +
                       text + ".";
    if (error == EPERM || error == EACCES) line += " See README, ICMP permissions.";
    return line;
}

}  // namespace kestrun
