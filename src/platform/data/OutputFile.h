#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

// Where a file the program writes (an export) goes, taken as the file system
// has it rather than as its name suggests:
// - a regular file, or a name not yet taken, is written to a temporary file
//   of the caller's own beside it (created exclusively, never through a
//   link) and renamed over it once complete: a failed write leaves what was
//   there; an existing file's permissions are kept;
// - a FIFO or a character device (and "-", standard output, or a file the
//   caller has open, /dev/stdout or /dev/fd/N) is opened and written as a
//   stream, never replaced;
// - a symbolic link, the file's own or a folder's on the way, is followed
//   only where the kernel's protected-symlinks rule would follow it: in a
//   folder everyone may write and only owners may clean (sticky, as /tmp),
//   only a link of the caller's or of the folder's owner; likewise a regular file there is replaced only when it is the
//   caller's or the folder owner's, and a FIFO or device there is written
//   only when it is theirs. Otherwise the path is refused, naming it;
// - a folder, a block device or a socket is refused;
// - the files named as protected (the database being read, its journals) are
//   compared by device and inode, whatever name reaches them, and refused.
// Failures raise Exception.
class OutputFile {
public:
    OutputFile(const QString& path, const QStringList& protectedFiles);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    QIODevice& Device() { return m_device; }
    // The path as messages show it.
    const QString& ShownName() const { return m_shown; }
    // The written file takes the path's place (a stream is flushed).
    void Commit();

private:
    void Open(const QString& path);
    // lookedAt: what the name was when it was checked (none for a file open
    // already); openAlready: standard output or a file the caller has open
    // (/dev/fd/N), written even where it is a regular file.
    void OpenStream(int fd, const struct stat* lookedAt, bool openAlready);
    void OpenReplacement(int folder, const QByteArray& name, const struct stat* existing);
    [[noreturn]] void Fail(const QString& what, int error) const;

    QString m_shown;  // the path as messages show it
    QFile m_device;
    int m_folder = -1;        // the folder of the file replaced
    QByteArray m_name;        // its name there
    QByteArray m_temporary;   // the file written, until renamed
    QList<std::pair<dev_t, ino_t>> m_protected;
    // Protected files not there (yet): their folder and name.
    QList<std::pair<std::pair<dev_t, ino_t>, QByteArray>> m_protectedNames;
};
