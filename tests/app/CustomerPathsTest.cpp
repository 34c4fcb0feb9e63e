#include "app/CustomerExport.h"
#include "app/CustomerImport.h"
#include "platform/data/TableTestBase.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Where an export writes and an import reads, taken as the file system has
// them, not as their names suggest: the database itself, a FIFO, a link
// another user planted in a shared folder, an endless device.

namespace {

const QString kTable = QStringLiteral("CUSTOMER.DB");
const QList<CustomerRow> kRows = {{1, "Alpha", "Paris", "France"}, {2, "Beta", "Oslo", "Norway"}};

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The message of the Exception the export raises, or "" when it raises none.
QString ExportError(const DatabaseFixture& db, const QString& path)
{
    try {
        CustomerExport::WriteFile(db.Alias(), kTable, path);
    } catch (const Exception& error) {
        return error.Message();
    }
    return {};
}

// The message of the Exception the import raises, or "" when it raises none.
QString ImportError(const DatabaseFixture& db, const QString& path)
{
    try {
        CustomerImport::ReadFile(db.Alias(), kTable, path);
    } catch (const Exception& error) {
        return error.Message();
    }
    return {};
}

QByteArray ExportedCsv(const DatabaseFixture& db)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    CustomerExport::Write(db.Alias(), kTable, buffer);
    return buffer.data();
}

// What a pipe's reading end holds until its writers are gone (or, opened
// without blocking, until it is empty); the end is closed.
QByteArray ReadAndClose(int reader)
{
    QByteArray received;
    char chunk[4096];
    for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;)
        received.append(chunk, got);
    ::close(reader);
    return received;
}

// A folder everyone may write and only owners may clean (as /tmp), owned
// by kFolderOwner; kAttacker is another user again.
constexpr uid_t kFolderOwner = 65534;
constexpr uid_t kAttacker = 65533;

void MakeStickyFolder(const QString& path)
{
    ASSERT_TRUE(QDir().mkdir(path));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kFolderOwner, kFolderOwner), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 01777), 0);
}

class CustomerPathsTest : public TableTest {};

// The database file under any of its names, and the journal files beside
// it, are never written over, nor is a journal made where SQLite would take
// it for its own: the customers stay.
TEST_P(CustomerPathsTest, shouldNeverExportOntoTheDatabaseItReads)
{
    if (OnPostgres())
        GTEST_SKIP() << "the server's files are not the program's to name";
    const auto db = MakeDatabase(kRows);
    // In WAL mode the open connection keeps -wal and -shm beside the file.
    db->Execute("PRAGMA journal_mode=WAL");
    const QString file = db->DatabasePath();
    const QDir folder(db->Folder());
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(folder.filePath("link.csv")).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(folder.filePath("hard.csv")).constData()), 0);
    const QByteArray databaseBytes = Bytes(file);

    for (const QString& target : {file, folder.filePath("link.csv"), folder.filePath("hard.csv"), file + "-journal",
                                  file + "-wal", file + "-shm"}) {
        SCOPED_TRACE(target.toStdString());

        const QString error = ExportError(*db, target);

        EXPECT_TRUE(error.contains(QStringLiteral("the database"))) << error.toStdString();
        EXPECT_EQ(db->Rows(), kRows);
    }
    EXPECT_EQ(Bytes(file), databaseBytes);
    EXPECT_FALSE(QFileInfo::exists(file + "-journal"));
}

// A FIFO stays a FIFO and receives the CSV; it is opened, not replaced.
TEST_P(CustomerPathsTest, shouldWriteToAFifoAsAStream)
{
    const auto db = MakeDatabase(kRows);
    const QString fifo = QDir(db->Folder()).filePath("out.csv");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reading end open first: the export's open then returns at once,
    // and the little it writes fits the pipe.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    const QString error = ExportError(*db, fifo);

    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(ReadAndClose(reader), ExportedCsv(*db));
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A symbolic link in a folder everyone may write and only owners may clean
// (as /tmp) is followed as the kernel's protected-symlinks rule follows it:
// when the link is the caller's or the folder owner's; another user's link
// is refused, naming it, and its target keeps its bytes.
TEST_P(CustomerPathsTest, shouldFollowALinkInAStickyFolderOnlyWhereTheKernelWould)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of other users needs root";
    const auto db = MakeDatabase(kRows);
    const QDir folder(db->Folder());
    const QString victim = folder.filePath("victim.csv");
    const QString shared = folder.filePath("shared");
    ASSERT_NO_FATAL_FAILURE(MakeStickyFolder(shared));
    const struct {
        const char* name;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link", kAttacker, false},
        {"the folder owner's link", kFolderOwner, true},
        {"the caller's own link", ::geteuid(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(victim, "precious");
        const QString link = QDir(shared).filePath(QStringLiteral("out-%1.csv").arg(c.linkOwner));
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), c.linkOwner, c.linkOwner), 0);

        const QString error = ExportError(*db, link);

        if (c.followed) {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_EQ(Bytes(victim), ExportedCsv(*db));
        } else {
            EXPECT_TRUE(error.contains(link)) << error.toStdString();
            EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << error.toStdString();
            EXPECT_EQ(Bytes(victim), "precious");
        }
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
    }
}

// The same rule for a link that stands for a folder on the way: another
// user's link in a shared folder would send the file into a folder of that
// user's choosing, over a file of the caller's there.
TEST_P(CustomerPathsTest, shouldFollowAFolderLinkInAStickyFolderOnlyWhereTheKernelWould)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of other users needs root";
    const auto db = MakeDatabase(kRows);
    const QDir folder(db->Folder());
    ASSERT_TRUE(folder.mkdir("own"));
    const QString victim = folder.filePath("own/out.csv");
    const QString shared = folder.filePath("shared");
    ASSERT_NO_FATAL_FAILURE(MakeStickyFolder(shared));
    for (const uid_t linkOwner : {kAttacker, ::geteuid()}) {
        SCOPED_TRACE(linkOwner);
        WriteBytes(victim, "precious");
        const QString link = QDir(shared).filePath(QStringLiteral("reports-%1").arg(linkOwner));
        // Relative, and through a second folder: the walk takes both as the kernel would.
        ASSERT_EQ(::symlink("../own", QFile::encodeName(link).constData()), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), linkOwner, linkOwner), 0);

        const QString error = ExportError(*db, link + QStringLiteral("/out.csv"));

        if (linkOwner == kAttacker) {
            EXPECT_TRUE(error.contains(link)) << error.toStdString();
            EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << error.toStdString();
            EXPECT_EQ(Bytes(victim), "precious");
        } else {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_EQ(Bytes(victim), ExportedCsv(*db));
        }
    }
}

// A FIFO another user made in such a folder, under the name the caller
// meant for a new file, would hand the customers to whoever reads it: it is
// refused, as the kernel's protected-fifos rule refuses to create over it.
// The caller's own FIFO there is still written.
TEST_P(CustomerPathsTest, shouldNotHandTheCsvToAnotherUsersFifoInAStickyFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of other users needs root";
    const auto db = MakeDatabase(kRows);
    const QString shared = QDir(db->Folder()).filePath("shared");
    ASSERT_NO_FATAL_FAILURE(MakeStickyFolder(shared));
    for (const uid_t owner : {kAttacker, ::geteuid()}) {
        SCOPED_TRACE(owner);
        const QString fifo = QDir(shared).filePath(QStringLiteral("out-%1.csv").arg(owner));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
        ASSERT_EQ(::chown(QFile::encodeName(fifo).constData(), owner, owner), 0);
        // Its owner waits at the reading end.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);

        const QString error = ExportError(*db, fifo);

        const QByteArray received = ReadAndClose(reader);
        if (owner == kAttacker) {
            EXPECT_TRUE(error.contains(fifo)) << error.toStdString();
            EXPECT_EQ(received, QByteArray());
        } else {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_EQ(received, ExportedCsv(*db));
        }
    }
}

// A regular file is still replaced whole, keeping its permissions, and the
// folder holds no temporary file afterwards.
TEST_P(CustomerPathsTest, shouldReplaceARegularFileWholeAndLeaveNothingBeside)
{
    const auto db = MakeDatabase(kRows);
    QTemporaryDir folder;
    const QString target = QDir(folder.path()).filePath("out.csv");
    WriteBytes(target, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);

    const QString error = ExportError(*db, target);

    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(Bytes(target), ExportedCsv(*db));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"out.csv"});
}

// An import reads what a path names under the same rule: another user's
// link in a shared folder, under the name the caller meant to read, would
// bring a file of the caller's choosing for that user (an export of a table
// only the caller may read, say) into the table everyone shares.
TEST_P(CustomerPathsTest, shouldImportThroughALinkInAStickyFolderOnlyWhereTheKernelWould)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of other users needs root";
    const auto db = MakeDatabase(kRows);
    const QDir folder(db->Folder());
    const QString privateFile = folder.filePath("private.csv");
    WriteBytes(privateFile, "CustNo,Company,City,Country\n9,Secret,Bern,Switzerland\n");
    const QString shared = folder.filePath("shared");
    ASSERT_NO_FATAL_FAILURE(MakeStickyFolder(shared));
    for (const QString& through : {QStringLiteral("import.csv"), QStringLiteral("batch/private.csv")}) {
        SCOPED_TRACE(through.toStdString());
        // The link stands for the file, or for a folder on the way to it.
        const bool folderLink = through.contains(u'/');
        const QString link = QDir(shared).filePath(folderLink ? QStringLiteral("batch") : through);
        ASSERT_EQ(::symlink(QFile::encodeName(folderLink ? folder.path() : privateFile).constData(),
                            QFile::encodeName(link).constData()),
                  0);
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), kAttacker, kAttacker), 0);

        const QString error = ImportError(*db, QDir(shared).filePath(through));

        EXPECT_TRUE(error.contains(link)) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << error.toStdString();
        EXPECT_EQ(db->Rows(), kRows);
        ::unlink(QFile::encodeName(link).constData());
    }
}

// What the kernel names as a link to an open file (/dev/stdin, /dev/fd/N,
// a shell's process substitution) is opened as the kernel opens it: its
// target is a pipe, not a path.
TEST_P(CustomerPathsTest, shouldImportFromAPipeNamedThroughDevFd)
{
    const auto db = MakeDatabase(kRows);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const QByteArray csv = "CustNo,Company,City,Country\n9,Gamma,Bern,Switzerland\n";
    ASSERT_EQ(::write(ends[1], csv.constData(), size_t(csv.size())), csv.size());
    ::close(ends[1]);

    const QString error = ImportError(*db, QStringLiteral("/dev/fd/%1").arg(ends[0]));
    ::close(ends[0]);

    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(db->Rows().size(), kRows.size() + 1);
}

// And an export to one writes into the pipe.
TEST_P(CustomerPathsTest, shouldExportIntoAPipeNamedThroughDevFd)
{
    const auto db = MakeDatabase(kRows);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);

    const QString error = ExportError(*db, QStringLiteral("/dev/fd/%1").arg(ends[1]));

    ::close(ends[1]);
    const QByteArray received = ReadAndClose(ends[0]);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(received, ExportedCsv(*db));
}

// A device without end is refused at once, not read into memory.
TEST_P(CustomerPathsTest, shouldRefuseAnEndlessDeviceAtItsFirstLine)
{
    const auto db = MakeDatabase(kRows);
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(device);
        const QString error = ImportError(*db, QString::fromLatin1(device));

        // Random bytes may end the header before anything else is wrong with it.
        EXPECT_TRUE(device == std::string_view("/dev/urandom") ? !error.isEmpty() : error.startsWith(QStringLiteral("Record 1 (line 1), the header")))
            << error.toStdString();
        EXPECT_EQ(db->Rows(), kRows);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, CustomerPathsTest, AllBackends(), BackendName);

} // namespace
