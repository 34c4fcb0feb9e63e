#pragma once

#include <QByteArray>
#include <QString>
#include <sys/stat.h>

// A path walked a name at a time, as the kernel walks it, with a symbolic
// link followed only where the kernel's protected-symlinks rule would follow
// it whatever the kernel's own setting: in a folder everyone may write to and
// only owners may clean (sticky, as /tmp), only a link of the caller's or of
// the folder's owner. Another user's link there was put where the caller
// would look, and leads wherever that user chose. Refusals raise Exception,
// naming the link; shown is the path as messages show it.
namespace PathWalk {

// As many links as the kernel follows in one path.
inline constexpr int kMostLinks = 40;

// A folder everyone may write in and only owners may clean.
bool Shared(const struct stat& folder);
// Whether a link of that owner in that folder may be followed.
bool MayFollow(const struct stat& folder, uid_t linkOwner);
// The folder a path names (O_PATH), each link on the way checked; links
// counts the links followed, against kMostLinks.
int OpenFolder(const QByteArray& path, int& links, const QString& shown);
// Whether the folder is the kernel's own (/proc): its links to open files
// (/proc/self/fd/N, behind /dev/stdin and /dev/fd/N) name no path, their
// target being the open file itself (a pipe as often as not), and only the
// kernel can follow them. No user may put a link there.
bool InProc(int folder);
// The file a path names, opened for reading (O_NOCTTY), its own link and
// those on the way checked. -1 with errno set when it cannot be opened.
int OpenForReading(const QByteArray& path, const QString& shown);

} // namespace PathWalk
