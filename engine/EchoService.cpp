/*
 * Builds the transcript line for an echo service that failed to open, picking the ICMP or ICMPv6
 * opening and adding a README pointer for permission errors.
 */
#include "engine/EchoService.h"

#include <cerrno>

#include "common/SystemText.h"
#include "engine/SessionLines.h"

namespace kestrun {

std::string EchoOpenErrorText(int error, IpAddress::Family family) {
    const std::string text = SystemErrorText(error);
    std::string line(family == IpAddress::Family::V6 ? transcript_words::EchoErrorStartV6
                                                     : transcript_words::EchoErrorStartV4);
    // SystemErrorText strips any trailing full stop, so the line ends with exactly one.
    line.append(text).append(".");
    if (error == EPERM || error == EACCES) line += " See README, ICMP permissions.";
    return line;
}

}  // namespace kestrun
