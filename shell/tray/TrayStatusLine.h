#pragma once

#include <QString>

#include <optional>

namespace kestrun {

// The tray tooltip's second line, about the current host of a session that runs or has run. Each
// line is at most TrayLineLimit characters; where it would be longer the host is shortened in its
// middle, so that both its start and its end (a domain, a port of an address) stay readable.
inline constexpr int TrayLineLimit = 63;

// `text` cut to `maxChars` by putting an ellipsis in place of its middle.
QString ElideMiddle(const QString& text, int maxChars);

// "<host>: <rtt> ms, <loss>% loss, <n> outages": the last round trip (or "timed out" when the last
// request went unanswered), the loss over the last hour as printf's "%.1f" prints it, and the
// outages of the run so far ("1 outage").
QString TrayReplyingLine(const QString& host, std::optional<int> lastRoundTripMs, double lossPercent, int outages);
// "<host>: not replying since <time>".
QString TrayNotReplyingLine(const QString& host, const QString& sinceText);
// "<host>: no reply since <time>": the last requests went unanswered, fewer than make an outage.
QString TrayNoReplyLine(const QString& host, const QString& sinceText);
// The whole tooltip: the title (cut to TrayLineLimit, as it always was) and, when there is one, the
// status line under it.
QString TrayToolTip(const QString& title, const QString& statusLine);

}  // namespace kestrun
