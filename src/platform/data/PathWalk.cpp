#include "platform/data/PathWalk.h"

#include "platform/application/Exception.h"
#include "platform/application/FileName.h"
#include "platform/application/ShownText.h"

#include <QList>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

[[noreturn]] void RefuseLink(const QString& shown, const QByteArray& link)
{
    throw Exception(QStringLiteral("Cannot use %1: %2 is a symbolic link of another user in a folder that every "
                                   "user may write to; it is not followed")
                        .arg(shown, ShownText::Escaped(FileName::FromBytes(link))));
}

// The link's target, or an empty text with errno set.
QByteArray TargetOf(int folder, const QByteArray& name)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(folder, name.constData(), target.data(), target.size());
    if (length <= 0)
        return {};
    target.truncate(length);
    return target;
}

} // namespace

bool PathWalk::InProc(int folder)
{
    struct statfs system {};
    return ::fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

bool PathWalk::Shared(const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

bool PathWalk::MayFollow(const struct stat& folder, uid_t linkOwner)
{
    return !Shared(folder) || linkOwner == ::geteuid() || linkOwner == folder.st_uid;
}

int PathWalk::OpenFolder(const QByteArray& path, int& links, const QString& shown)
{
    QList<QByteArray> rest = path.split('/');
    QByteArray walked = path.startsWith('/') ? QByteArray() : QByteArray(".");
    int folder = ::open(path.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    auto fail = [&](int error) {
        if (folder >= 0)
            ::close(folder);
        errno = error;
        return -1;
    };
    if (folder < 0)
        return -1;
    while (!rest.isEmpty()) {
        const QByteArray name = rest.takeFirst();
        if (name.isEmpty() || name == ".")
            continue;
        struct stat status {};
        if (name != ".." && ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(status.st_mode)) {
            struct stat folderStatus {};
            if (::fstat(folder, &folderStatus) != 0)
                return fail(errno);
            if (!MayFollow(folderStatus, status.st_uid)) {
                ::close(folder);
                RefuseLink(shown, walked + '/' + name);
            }
            if (++links > kMostLinks)
                return fail(ELOOP);
            const QByteArray target = TargetOf(folder, name);
            if (target.isEmpty())
                return fail(errno);
            rest = target.split('/') + rest;
            if (target.startsWith('/')) {
                ::close(folder);
                folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                walked.clear();
                if (folder < 0)
                    return -1;
            }
            continue;
        }
        // Not a link when looked at; one put in its place since is not
        // followed (and is no folder).
        const int next = ::openat(folder, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return fail(errno);
        ::close(folder);
        folder = next;
        walked += '/' + name;
    }
    return folder;
}

int PathWalk::OpenForReading(const QByteArray& path, const QString& shown)
{
    QByteArray bytes = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        const qsizetype slash = bytes.lastIndexOf('/');
        const QByteArray folderName = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
        QByteArray name = bytes.mid(slash + 1);
        if (name.isEmpty())
            name = ".";
        const int folder = OpenFolder(folderName, links, shown);
        if (folder < 0)
            return -1;
        struct stat status {};
        struct stat folderStatus {};
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            if (InProc(folder)) {
                const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
                const int error = errno;
                ::close(folder);
                errno = error;
                return fd;
            }
            if (::fstat(folder, &folderStatus) == 0 && !MayFollow(folderStatus, status.st_uid)) {
                ::close(folder);
                RefuseLink(shown, folderName + '/' + name);
            }
            const QByteArray target = TargetOf(folder, name);
            const int error = errno;
            ::close(folder);
            if (target.isEmpty()) {
                errno = error;
                return -1;
            }
            bytes = target.startsWith('/') ? target : folderName + '/' + target;
            continue;
        }
        const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(folder);
        errno = error;
        return fd;
    }
    errno = ELOOP;
    return -1;
}
