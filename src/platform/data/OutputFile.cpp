#include "platform/data/OutputFile.h"

#include "platform/application/Exception.h"
#include "platform/application/FileName.h"
#include "platform/application/ShownText.h"
#include "platform/data/PathWalk.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using PathWalk::kMostLinks;
using PathWalk::Shared;

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

OutputFile::OutputFile(const QString& path, const QStringList& protectedFiles)
    : m_shown(ShownText::Escaped(path))
{
    for (const QString& file : protectedFiles) {
        const QByteArray bytes = FileName::ToBytes(file);
        struct stat status {};
        if (::stat(bytes.constData(), &status) == 0) {
            m_protected.append({status.st_dev, status.st_ino});
            continue;
        }
        const qsizetype slash = bytes.lastIndexOf('/');
        if (slash >= 0 && ::stat(slash == 0 ? "/" : bytes.left(slash).constData(), &status) == 0)
            m_protectedNames.append({{status.st_dev, status.st_ino}, bytes.mid(slash + 1)});
    }
    Open(path);
}

OutputFile::~OutputFile()
{
    m_device.close();
    if (!m_temporary.isEmpty())
        ::unlinkat(m_folder, m_temporary.constData(), 0);
    if (m_folder >= 0)
        ::close(m_folder);
}

void OutputFile::Fail(const QString& what, int error) const
{
    throw Exception(QStringLiteral("Cannot write %1: %2").arg(m_shown, error ? ErrorText(error) : what));
}

void OutputFile::Open(const QString& path)
{
    if (path == u"-") {
        m_shown = QStringLiteral("standard output");
        OpenStream(::dup(STDOUT_FILENO), nullptr, true);
        return;
    }
    QByteArray bytes = FileName::ToBytes(path);
    for (int links = 0; links <= kMostLinks; ++links) {
        const qsizetype slash = bytes.lastIndexOf('/');
        const QByteArray folderName = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
        const QByteArray name = bytes.mid(slash + 1);
        if (name.isEmpty() || name == "." || name == "..")
            Fail(QStringLiteral("it is a folder"), 0);
        const int folder = PathWalk::OpenFolder(folderName, links, m_shown);
        if (folder < 0)
            Fail({}, errno);
        if (m_folder >= 0)
            ::close(m_folder);
        m_folder = folder;
        struct stat folderStatus {};
        struct stat status {};
        if (::fstat(folder, &folderStatus) != 0)
            Fail({}, errno);
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                Fail({}, errno);
            OpenReplacement(folder, name, nullptr);
            return;
        }
        const uid_t caller = ::geteuid();
        const bool othersFile = status.st_uid != caller && status.st_uid != folderStatus.st_uid;
        if (S_ISLNK(status.st_mode) && PathWalk::InProc(folder)) {
            // /dev/stdout, /dev/fd/N: a file the caller has open already,
            // written where it stands (appended to, as a shell's >> would).
            OpenStream(::openat(folder, name.constData(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC), nullptr, true);
            return;
        }
        if (S_ISLNK(status.st_mode)) {
            if (Shared(folderStatus) && othersFile)
                throw Exception(QStringLiteral("Cannot write %1: it is a symbolic link of another user in a folder "
                                               "that every user may write to; it is not followed")
                                    .arg(ShownText::Escaped(FileName::FromBytes(bytes))));
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t length = ::readlinkat(folder, name.constData(), target.data(), target.size());
            if (length < 0)
                Fail({}, errno);
            target.truncate(length);
            bytes = target.startsWith('/') ? target : folderName + '/' + target;
            continue;
        }
        if (S_ISDIR(status.st_mode))
            Fail(QStringLiteral("it is a folder"), 0);
        if (S_ISREG(status.st_mode)) {
            if (Shared(folderStatus) && othersFile)
                throw Exception(QStringLiteral("Cannot write %1: it is a file of another user in a folder that every "
                                               "user may write to; it is not replaced")
                                    .arg(ShownText::Escaped(FileName::FromBytes(bytes))));
            OpenReplacement(folder, name, &status);
            return;
        }
        if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode))
            Fail(S_ISBLK(status.st_mode) ? QStringLiteral("it is a block device") : QStringLiteral("it is a socket"), 0);
        // Another user's FIFO under the name meant for a new file hands the
        // rows to whoever reads it: the kernel's protected-fifos rule.
        if (Shared(folderStatus) && othersFile)
            throw Exception(QStringLiteral("Cannot write %1: it is a FIFO or device of another user in a folder that "
                                           "every user may write to; it is not written to")
                                .arg(ShownText::Escaped(FileName::FromBytes(bytes))));
        OpenStream(::openat(folder, name.constData(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC), &status, false);
        return;
    }
    Fail({}, ELOOP);
}

void OutputFile::OpenStream(int fd, const struct stat* lookedAt, bool openAlready)
{
    if (fd < 0)
        Fail({}, errno);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || m_protected.contains(std::pair{status.st_dev, status.st_ino})) {
        ::close(fd);
        Fail(QStringLiteral("it is the database the table is read from"), 0);
    }
    const bool swapped = lookedAt && (status.st_dev != lookedAt->st_dev || status.st_ino != lookedAt->st_ino);
    if (swapped || (S_ISREG(status.st_mode) && !openAlready)) {
        // Swapped for a regular file since it was looked at: not written into.
        ::close(fd);
        Fail(QStringLiteral("it changed while it was opened"), 0);
    }
    if (!m_device.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Fail(m_device.errorString(), 0);
    }
}

void OutputFile::OpenReplacement(int folder, const QByteArray& name, const struct stat* existing)
{
    struct stat folderStatus {};
    const bool protectedName = !existing && ::fstat(folder, &folderStatus) == 0
        && m_protectedNames.contains(std::pair{std::pair{folderStatus.st_dev, folderStatus.st_ino}, name});
    if (protectedName || (existing && m_protected.contains(std::pair{existing->st_dev, existing->st_ino})))
        Fail(QStringLiteral("it is the database the table is read from"), 0);
    m_name = name;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        QByteArray temporary = '.' + name + '.';
        for (int i = 0; i < 8; ++i)
            temporary += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        fd = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            m_temporary = temporary;
        else if (errno != EEXIST)
            Fail({}, errno);
    }
    if (fd < 0)
        Fail({}, EEXIST);
    // The file it replaces keeps its permissions (never set-id bits).
    if (existing)
        ::fchmod(fd, existing->st_mode & 0777);
    if (!m_device.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Fail(m_device.errorString(), 0);
    }
}

void OutputFile::Commit()
{
    if (!m_device.flush())
        Fail(m_device.errorString(), 0);
    if (m_temporary.isEmpty())
        return;
    if (::fsync(m_device.handle()) != 0)
        Fail({}, errno);
    m_device.close();
    if (::renameat(m_folder, m_temporary.constData(), m_folder, m_name.constData()) != 0)
        Fail({}, errno);
    m_temporary.clear();
}
