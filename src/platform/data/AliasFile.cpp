/*
 * Turns the text of an alias file into sections of key=value entries, stopping with an
 * EDatabaseError at the first line that breaks the format. Reading from disk checks type and size
 * on the open descriptor, then hands the bytes to the parser, which touches no file itself. A
 * bracketed line appends a section and a key line goes into the section appended last, so line
 * order matters. The lookups callers use also find duplicates during parsing, and stored line
 * numbers let the message point to the earlier one.
 */
#include "platform/data/AliasFile.h"

#include "platform/data/EDatabaseError.h"

#include <QByteArrayView>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An alias file is a few lines; anything much larger is not one.
constexpr qint64 kMaximumSize = 1 << 20;

QString KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

bool IsKeyCharacter(QChar c)
{
    // Plain ASCII ranges, so an accented letter or a blank inside a key is refused: "user-name"
    // passes, "user name" does not.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
        || c == u'-' || c == u'.';
}

} // namespace

// The comparison is exact and Parse stores keys in lower case, so "Server" finds nothing where
// "server" does. The pointer leads into entries and lasts only while that list is unchanged.
const AliasFile::Entry* AliasFile::Section::Find(const QString& key) const
{
    for (const Entry& entry : entries) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

AliasFile AliasFile::Read(const QString& path)
{
    // Opened without waiting (a FIFO would block the open until a writer
    // came) and checked on the open descriptor, so what is read is what was
    // checked.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw EDatabaseError(QStringLiteral("The alias file %1 cannot be read: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Until QFile takes the descriptor over, each error path must close it before throwing.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const QString kind = KindOf(status.st_mode);
        ::close(fd);
        throw EDatabaseError(QStringLiteral("The alias file %1 is %2; an alias file must be a regular file").arg(path, kind));
    }
    // Exactly 1048576 bytes still pass; one more is refused.
    if (status.st_size > kMaximumSize) {
        ::close(fd);
        throw EDatabaseError(QStringLiteral("The alias file %1 is too large for an alias file (%2 bytes)")
                                 .arg(path)
                                 .arg(qint64(status.st_size)));
    }
    QFile file;
    // With AutoCloseHandle a successful open makes the QFile close the descriptor on return or
    // throw; after a failed one it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EDatabaseError(QStringLiteral("The alias file %1 cannot be read: %2").arg(path, file.errorString()));
    }
    // read() returns a plain byte array even when it fails, so only error() tells a failed read
    // from an empty file.
    const QByteArray text = file.read(kMaximumSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw EDatabaseError(QStringLiteral("The alias file %1 cannot be read: %2").arg(path, file.errorString()));
    return Parse(path, text);
}

AliasFile AliasFile::Parse(const QString& path, const QByteArray& text)
{
    AliasFile result;
    result.m_path = path;
    // A view into text: cutting off lines copies nothing.
    QByteArrayView rest(text);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);  // a byte order mark some editors write
    // Blank and comment lines count too, so the numbers match what an editor shows.
    int lineNumber = 0;
    while (!rest.isEmpty()) {
        ++lineNumber;
        const qsizetype end = rest.indexOf('\n');
        // The last line may lack its newline: in "a=1\nb=2" the second search gives -1 and the
        // whole remainder is the line.
        QByteArrayView bytes = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        // Checked before the conversion, because fromUtf8 would silently put replacement
        // characters in place of bad bytes.
        if (!bytes.isValidUtf8())
            throw EDatabaseError(result.LineError(lineNumber, QStringLiteral("the text is not UTF-8")));
        // NUL is valid UTF-8, so the check above lets it through.
        if (bytes.contains('\0'))
            throw EDatabaseError(result.LineError(lineNumber, QStringLiteral("the line holds a NUL character")));
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;

        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                throw EDatabaseError(result.LineError(lineNumber, QStringLiteral("'%1' has no closing ']'").arg(line)));
            // "[ Main ]" has 8 characters; mid(1, 6) gives " Main ", trimmed to "Main".
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (name.isEmpty())
                throw EDatabaseError(result.LineError(lineNumber, QStringLiteral("the alias name between '[' and ']' is empty")));
            // This lookup ignores case, so [MAIN] after [Main] is a duplicate.
            if (const Section* earlier = result.Find(name)) {
                throw EDatabaseError(result.LineError(
                    lineNumber, QStringLiteral("the alias [%1] is already defined at line %2").arg(name).arg(earlier->line)));
            }
            result.m_sections.append(Section{name, lineNumber, {}});
            continue;
        }

        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            throw EDatabaseError(result.LineError(
                lineNumber, QStringLiteral("'%1' is neither [alias], key=value nor a comment (';' or '#' first)").arg(line)));
        }
        const QString key = line.left(equals).trimmed();
        // all_of is true for an empty range, so a line such as "=x" needs the isEmpty test.
        if (key.isEmpty() || !std::all_of(key.cbegin(), key.cend(), IsKeyCharacter))
            throw EDatabaseError(result.LineError(lineNumber, QStringLiteral("'%1' is not a key name").arg(key)));
        if (result.m_sections.isEmpty()) {
            throw EDatabaseError(result.LineError(
                lineNumber, QStringLiteral("'%1' comes before any [alias] line").arg(key)));
        }
        Section& section = result.m_sections.last();
        // Folded for storage and the duplicate check; the message shows the key as written.
        const QString lowerKey = key.toLower();
        if (const Entry* earlier = section.Find(lowerKey)) {
            throw EDatabaseError(result.LineError(
                lineNumber, QStringLiteral("%1 is already given at line %2").arg(key).arg(earlier->line)));
        }
        // Nothing after the '=' is allowed and stores an empty value.
        section.entries.append(Entry{lowerKey, line.mid(equals + 1).trimmed(), lineNumber});
    }
    return result;
}

const AliasFile::Section* AliasFile::Find(const QString& alias) const
{
    for (const Section& section : m_sections) {
        if (section.name.compare(alias, Qt::CaseInsensitive) == 0)
            return &section;
    }
    return nullptr;
}

// Needs m_path, which is why Parse sets it before looking at the first line.
QString AliasFile::LineError(int line, const QString& problem) const
{
    return QStringLiteral("The alias file %1, line %2: %3").arg(m_path).arg(line).arg(problem);
}
