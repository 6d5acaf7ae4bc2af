#include "shell/historyview/SafeSave.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/SystemText.h"

namespace kestrun {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("SaveWholeFile", text); }

// What a file that is not a regular one is, for the refusal.
QString KindOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return Tr("a directory");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return Tr("a device");
    if (S_ISFIFO(st.st_mode)) return Tr("a FIFO");
    if (S_ISSOCK(st.st_mode)) return Tr("a socket");
    return Tr("a special file");
}

QString Reason(int error) { return QString::fromLocal8Bit(SystemErrorText(error)); }

// The file that saving to `name` would replace: `name` itself, or for a link the file it finally
// points to (the save renames over that one). Empty with `why` set when it is refused.
QByteArray WritableTarget(const QByteArray& name, QString& why) {
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        if (errno == ENOENT) return name;  // a new file
        why = Reason(errno);
        return {};
    }
    if (!S_ISLNK(st.st_mode)) {
        if (S_ISREG(st.st_mode)) return name;
        why = Tr("it is %1, not a regular file").arg(KindOf(st));
        return {};
    }
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.constData(), nullptr), &std::free);
    if (!real) {
        why = errno == ENOENT ? Tr("it is a link to a file that does not exist") : Reason(errno);
        return {};
    }
    if (::stat(real.get(), &st) != 0) {
        why = Reason(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        why = Tr("it links to %1, %2, not a regular file").arg(QFile::decodeName(real.get()), KindOf(st));
        return {};
    }
    return QByteArray(real.get());
}

// Whether the target is still what it was checked to be: a regular file, or (for a new one) nothing.
bool StillWritable(const QByteArray& target, QString& why) {
    struct stat st {};
    if (::lstat(target.constData(), &st) != 0) return errno == ENOENT;
    if (S_ISREG(st.st_mode)) return true;
    why = S_ISLNK(st.st_mode) ? Tr("it was replaced by a link while it was written")
                              : Tr("it is %1, not a regular file").arg(KindOf(st));
    return false;
}

}  // namespace

QString SaveWholeFile(const QString& path, const QByteArray& bytes) {
    const auto failed = [&](const QString& why) { return Tr("Could not write %1: %2").arg(path, why); };
    QString why;
    const QByteArray target = WritableTarget(QFile::encodeName(path), why);
    if (target.isEmpty()) return failed(why);

    QSaveFile file(QFile::decodeName(target));
    file.setDirectWriteFallback(false);  // never write into the target itself
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return failed(file.errorString());
    // The bytes go out here, on the temporary file's descriptor, so that every failure has its
    // reason (Qt reports a short write as "Unknown error"), and QSaveFile::commit() can never
    // report success after a failed flush of its own and leave an empty file.
    const int fd = file.handle();
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : EIO;
            file.cancelWriting();
            return failed(Reason(error));
        }
        done += wrote;
    }
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        const QString error = file.errorString();
        file.cancelWriting();
        return failed(error);
    }
    if (!StillWritable(target, why)) {
        file.cancelWriting();
        return failed(why);
    }
    if (!file.commit()) return failed(file.errorString());
    return {};
}

}  // namespace kestrun
