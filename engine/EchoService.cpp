#include "engine/EchoService.h"

#include <cerrno>

#include "common/SystemText.h"

namespace kestrun {

std::string EchoOpenErrorText(int error, IpAddress::Family family) {
    const std::string text = SystemErrorText(error);
    std::string line = std::string(family == IpAddress::Family::V6 ? "Cannot open the ICMPv6 echo service: "
                                                                   : "Cannot open the ICMP echo service: ") +
                       text + ".";
    if (error == EPERM || error == EACCES) line += " See README, ICMP permissions.";
    return line;
}

}  // namespace kestrun
