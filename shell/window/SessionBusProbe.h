#pragma once

#include <string>

namespace kestrun {

// What a look at the session bus found before the window is built.
enum class BusProbe {
    Answers,  // the bus answered the first step of a connection (or refused it at once)
    Silent,   // it took the connection and did not answer in time: a stopped or hung bus
    Unknown,  // an address this look does not try (not a local socket); left to the bus library
};

// Connects to the first local socket named in `address` (the form of DBUS_SESSION_BUS_ADDRESS:
// "unix:path=..." or "unix:abstract=...", entries separated by ';') and sends the first line of
// the bus's sign-in, waiting at most `waitMs` for any answer. Qt connects to the session bus while
// it builds the window (for accessibility) and waits for the bus without a limit, so a bus that
// never answers would keep the window from ever showing.
BusProbe ProbeSessionBus(const std::string& address, int waitMs);

// The socket named by `address`, as the probe reads it: "" when it names none it can try, else the
// path, or "@name" for an abstract socket. Escapes (%2d) are decoded.
std::string BusSocketOf(const std::string& address);

}  // namespace kestrun
