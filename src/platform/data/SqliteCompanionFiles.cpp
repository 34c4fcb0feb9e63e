#include "platform/data/SqliteCompanionFiles.h"

#include "platform/data/EDatabaseError.h"

#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

void SqliteCompanionFiles::Check(const QString& path, const QString& folder)
{
    // SQLite takes a file beside the database under the name of its journal,
    // write-ahead log or shared memory for its own, and writes the pages it
    // holds into the database. In a folder everyone may write to and only
    // owners may clean (as /tmp), anyone could have put one there.
    struct stat folderStatus {};
    struct stat fileStatus {};
    if (::stat(QFile::encodeName(folder).constData(), &folderStatus) != 0
        || ::stat(QFile::encodeName(path).constData(), &fileStatus) != 0)
        return;  // the open tells
    if (!(folderStatus.st_mode & S_ISVTX) || !(folderStatus.st_mode & S_IWOTH))
        return;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QString companion = path + QLatin1String(suffix);
        struct stat status {};
        if (::lstat(QFile::encodeName(companion).constData(), &status) != 0)
            continue;
        if (S_ISREG(status.st_mode) && (status.st_uid == ::geteuid() || status.st_uid == fileStatus.st_uid))
            continue;
        throw EDatabaseError(QStringLiteral("The database file '%1' lies in the folder '%2', which every user may write "
                                            "to, beside '%3', which is not a file of the database's owner nor of yours "
                                            "but of another user (or not a plain file): SQLite would take it for the "
                                            "database's own and write what it holds into the database. Have its owner "
                                            "or an administrator remove it, and keep the database in a folder of your "
                                            "own")
                                 .arg(path, folder, companion));
    }
}
