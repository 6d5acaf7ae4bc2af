#pragma once

#include <QByteArray>
#include <QString>

namespace kestrun {

// Writes `bytes` as the whole of the file `path` names, for a file the user chose (an export).
// Only a regular file is replaced, or a new one made: a name that is, or links to, a directory, a
// device, a FIFO or a socket is refused before anything is opened, as is a link to nothing. A link
// to a regular file replaces that file and keeps the link. The bytes go to a temporary file beside
// the target, renamed over it only once every byte is on disk: a failed write leaves an earlier file
// of that name as it was and no new file behind. Returns the error text ("Could not write <path>:
// <why>"), empty on success.
QString SaveWholeFile(const QString& path, const QByteArray& bytes);

}  // namespace kestrun
