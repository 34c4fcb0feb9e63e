#include "e2e/ProgramSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

// The Debian package as a new user's machine gets it (built by cpack in the
// test package.build before this suite runs): what it holds, what it says it
// needs, and its programs started from an unpacked copy, which must find
// everything they use on the system and nothing in the build.

namespace {

const QString kPackage = QStringLiteral(CUSTOMER_TREE_PACKAGE);
const QString kVersion = QStringLiteral(CUSTOMER_TREE_VERSION);
const QStringList kPrograms{QStringLiteral("customer-tree"), QStringLiteral("demo-db")};

struct Output {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// A system tool, without a library path the test run may carry (a new
// user's machine has none).
Output RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Output output;
    output.finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    output.exitCode = output.finished ? process.exitCode() : -1;
    output.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    output.err = QString::fromLocal8Bit(process.readAllStandardError());
    return output;
}

QString Describe(const Output& output)
{
    return QStringLiteral("exit %1\n%2%3").arg(output.exitCode).arg(output.out, output.err);
}

QStringList Lines(const QString& text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// The Debian package each library of the system belongs to (none: not
// there). With /lib a link to /usr/lib, the loader and the package may name
// a library by either folder, and by its link or its file. One look-up for
// all of them: dpkg reads its whole file list each time.
QMap<QString, QString> PackagesOf(const QSet<QString>& libraries)
{
    QMap<QString, QStringList> candidates;
    QStringList all;
    for (const QString& library : libraries) {
        for (const QString& name : {library, QFileInfo(library).canonicalFilePath()}) {
            const QString other = name.startsWith(QStringLiteral("/usr/")) ? name.mid(4) : QStringLiteral("/usr") + name;
            candidates[library] << name << other;
            all << name << other;
        }
    }
    // "libqt6core6:amd64: /usr/lib/x86_64-linux-gnu/libQt6Core.so.6"; paths
    // it knows of nothing are only complained about.
    const Output found = RunTool(QStringLiteral("dpkg-query"), QStringList{QStringLiteral("--search")} + all);
    QMap<QString, QString> owners;
    for (const QString& line : Lines(found.out)) {
        const qsizetype split = line.lastIndexOf(QStringLiteral(": /"));
        if (split > 0)
            owners.insert(line.mid(split + 2), line.left(split).section(u':', 0, 0).section(u',', 0, 0).trimmed());
    }
    QMap<QString, QString> packages;
    for (const QString& library : libraries) {
        for (const QString& candidate : candidates[library]) {
            if (owners.contains(candidate)) {
                packages.insert(library, owners.value(candidate));
                break;
            }
        }
    }
    return packages;
}

class Package : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(kPackage)) << "no " << kPackage.toStdString()
                                                 << "; the test package.build makes it with cpack";
        ASSERT_TRUE(m_root.isValid());
        const Output unpacked = RunTool(QStringLiteral("dpkg"), {QStringLiteral("-x"), kPackage, m_root.path()});
        ASSERT_EQ(unpacked.exitCode, 0) << Describe(unpacked).toStdString();
    }

    QString Unpacked(const QString& path) const { return QDir(m_root.path()).filePath(path); }
    QString Program(const QString& name) const { return Unpacked(QStringLiteral("usr/bin/") + name); }

    // A sandboxed user of the unpacked programs, with no display and no
    // library path of the test run.
    static void PrepareSandbox(ProgramSandbox& sandbox)
    {
        sandbox.Set(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        sandbox.Unset(QStringLiteral("LD_LIBRARY_PATH"));
    }

    QTemporaryDir m_root;
};

TEST_F(Package, shouldHoldTheProgramsTheirManualPagesTheMenuEntryTheIconTheSqlFilesAndTheGuide)
{
    const Output listing = RunTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), kPackage});
    ASSERT_EQ(listing.exitCode, 0) << Describe(listing).toStdString();
    // "-rwxr-xr-x root/root 837392 2026-12-16 04:55 ./usr/bin/customer-tree"
    QMap<QString, QString> modes;
    for (const QString& line : Lines(listing.out)) {
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        ASSERT_EQ(fields.size(), 6) << line.toStdString();
        EXPECT_EQ(fields[1], QStringLiteral("root/root")) << line.toStdString();
        const QString path = fields[5].mid(2);  // without "./"
        modes.insert(path, fields[0]);
        if (fields[0].startsWith(u'd')) {
            EXPECT_EQ(fields[0], QStringLiteral("drwxr-xr-x")) << line.toStdString();
        }
    }

    const QString program = QStringLiteral("-rwxr-xr-x");
    const QString data = QStringLiteral("-rw-r--r--");
    const std::pair<const char*, QString> expected[] = {
        {"usr/bin/customer-tree", program},
        {"usr/bin/demo-db", program},
        {"usr/share/applications/customer-tree.desktop", data},
        {"usr/share/icons/hicolor/scalable/apps/customer-tree.svg", data},
        {"usr/share/man/man1/customer-tree.1.gz", data},
        {"usr/share/man/man1/demo-db.1.gz", data},
        {"usr/share/customer-tree/sql/sqlite-change-log.sql", data},
        {"usr/share/customer-tree/sql/postgres-change-log.sql", data},
        {"usr/share/customer-tree/sql/sqlite-find-index.sql", data},
        {"usr/share/customer-tree/sql/postgres-find-index.sql", data},
        {"usr/share/doc/customer-tree/README.md", data},
        {"usr/share/doc/customer-tree/docs/screenshot.png", data},
    };
    for (const auto& [path, mode] : expected)
        EXPECT_EQ(modes.value(QString::fromLatin1(path)), mode) << path;

    // Nothing else of the build (test programs, static libraries, headers).
    const QStringList folders{QStringLiteral("usr/bin/"), QStringLiteral("usr/share/applications/"),
                              QStringLiteral("usr/share/icons/hicolor/"), QStringLiteral("usr/share/man/man1/"),
                              QStringLiteral("usr/share/customer-tree/"), QStringLiteral("usr/share/doc/customer-tree/")};
    for (auto entry = modes.cbegin(); entry != modes.cend(); ++entry) {
        if (entry.value().startsWith(u'd'))
            continue;
        EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [&](const QString& f) { return entry.key().startsWith(f); }))
            << entry.key().toStdString();
        if (entry.key().startsWith(QStringLiteral("usr/bin/"))) {
            EXPECT_TRUE(kPrograms.contains(entry.key().mid(8))) << entry.key().toStdString();
        }
    }
}

TEST_F(Package, shouldBeNamedAfterItsVersionAndDependOnThePackageOfEveryLibraryItsProgramsUse)
{
    const Output architecture = RunTool(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    const QString fileName = QStringLiteral("customer-tree_%1_%2.deb").arg(kVersion, architecture.out.trimmed());
    EXPECT_EQ(QFileInfo(kPackage).fileName(), fileName);
    auto field = [](const char* name) {
        return RunTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), kPackage, QString::fromLatin1(name)})
            .out.trimmed();
    };
    EXPECT_EQ(field("Package"), QStringLiteral("customer-tree"));
    EXPECT_EQ(field("Version"), kVersion);
    EXPECT_EQ(field("Architecture"), architecture.out.trimmed());

    // "libc6 (>= 2.34), libqt6sql6-sqlite, a | b": the names.
    QSet<QString> depends;
    for (const QString& clause : field("Depends").split(u',', Qt::SkipEmptyParts)) {
        for (const QString& alternative : clause.split(u'|'))
            depends.insert(alternative.trimmed().section(u' ', 0, 0));
    }

    // Every library a program links by name, found where the system keeps it...
    QSet<QString> needed;
    for (const QString& name : kPrograms) {
        const Output dynamic = RunTool(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), Program(name)});
        ASSERT_EQ(dynamic.exitCode, 0) << Describe(dynamic).toStdString();
        QMap<QString, QString> resolved;
        const Output loader = RunTool(QStringLiteral("ldd"), {Program(name)});
        static const QRegularExpression mapping(QStringLiteral("^\\s*(\\S+) => (\\S+)"));
        for (const QString& line : Lines(loader.out)) {
            if (const auto match = mapping.match(line); match.hasMatch())
                resolved.insert(match.captured(1), match.captured(2));
        }
        static const QRegularExpression library(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
        for (const QString& line : Lines(dynamic.out)) {
            if (const auto match = library.match(line); match.hasMatch()) {
                const QString path = resolved.value(match.captured(1));
                ASSERT_FALSE(path.isEmpty()) << name.toStdString() << ": " << match.captured(1).toStdString();
                needed.insert(path);
            }
        }
    }
    // ...and Qt's SQLite driver, a plugin loaded at run time.
    needed.insert(QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).filePath(QStringLiteral("sqldrivers/libqsqlite.so")));
    const QMap<QString, QString> packages = PackagesOf(needed);
    for (const QString& path : needed) {
        const QString owner = packages.value(path);
        ASSERT_FALSE(owner.isEmpty()) << path.toStdString() << " belongs to no package";
        EXPECT_TRUE(depends.contains(owner))
            << "Depends lacks " << owner.toStdString() << " (" << path.toStdString() << "): "
            << QStringList(depends.begin(), depends.end()).join(u' ').toStdString();
    }
}

TEST_F(Package, shouldInstallProgramsThatTakeEveryLibraryFromTheSystemAndNothingFromTheBuild)
{
    for (const QString& name : kPrograms) {
        const Output dynamic = RunTool(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), Program(name)});
        ASSERT_EQ(dynamic.exitCode, 0) << Describe(dynamic).toStdString();
        EXPECT_FALSE(dynamic.out.contains(QStringLiteral("RPATH")) || dynamic.out.contains(QStringLiteral("RUNPATH")))
            << name.toStdString() << " searches for libraries beyond the system's folders:\n"
            << dynamic.out.toStdString();

        const Output loader = RunTool(QStringLiteral("ldd"), {Program(name)});
        ASSERT_EQ(loader.exitCode, 0) << Describe(loader).toStdString();
        EXPECT_FALSE(loader.out.contains(QStringLiteral("not found"))) << loader.out.toStdString();
        QSet<QString> libraries;
        static const QRegularExpression mapping(QStringLiteral("=> (/\\S+)"));
        for (const QString& line : Lines(loader.out)) {
            if (const auto match = mapping.match(line); match.hasMatch())
                libraries.insert(match.captured(1));
        }
        ASSERT_FALSE(libraries.isEmpty()) << loader.out.toStdString();
        // All of them belong to the system's packages, none to the build.
        const QMap<QString, QString> packages = PackagesOf(libraries);
        for (const QString& library : libraries) {
            const QString real = QFileInfo(library).canonicalFilePath();
            EXPECT_FALSE(real.startsWith(QStringLiteral(CUSTOMER_TREE_BUILD_DIR))) << real.toStdString();
            EXPECT_FALSE(real.startsWith(QStringLiteral(CUSTOMER_TREE_SOURCE_DIR))) << real.toStdString();
            EXPECT_TRUE(packages.contains(library)) << name.toStdString() << ": " << library.toStdString()
                                                    << " belongs to no package";
        }
    }
}

TEST_F(Package, shouldCarryAMenuEntryThatValidatesAndStartsTheProgramWithTheIconItHolds)
{
    const QString entry = Unpacked(QStringLiteral("usr/share/applications/customer-tree.desktop"));
    const Output validation = RunTool(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validation.exitCode, 0) << Describe(validation).toStdString();
    // Hints and warnings too.
    EXPECT_EQ(validation.out + validation.err, QString()) << Describe(validation).toStdString();

    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QMap<QString, QString> keys;
    for (const QString& line : Lines(QString::fromUtf8(file.readAll())))
        keys.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    const QString command = keys.value(QStringLiteral("Exec")).section(u' ', 0, 0);
    EXPECT_TRUE(QFileInfo(Program(command)).isExecutable()) << "Exec=" << command.toStdString();
    const QString icon = keys.value(QStringLiteral("Icon"));
    EXPECT_TRUE(QFileInfo::exists(Unpacked(QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(icon))))
        << "Icon=" << icon.toStdString();
}

// The guide in /usr/share/doc is for a system the package is installed on:
// it names no file of the source tree, every picture and page it links to
// is installed beside it, and it tells of the first start.
TEST_F(Package, shouldInstallAUsersGuideForTheInstalledSystem)
{
    const QString folder = Unpacked(QStringLiteral("usr/share/doc/customer-tree"));
    QFile file(QDir(folder).filePath(QStringLiteral("README.md")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString guide = QString::fromUtf8(file.readAll());

    static const QRegularExpression sourceTree(
        QStringLiteral("(^|[\\s`(])(\\./run|\\./test|scripts/|build/|build-package|tools/|docs/internals|src/|sql/|"
                       "cmake|cpack|<!--)"));
    for (auto match = sourceTree.globalMatch(guide); match.hasNext();) {
        const auto found = match.next();
        ADD_FAILURE() << "names the source tree: ..." << guide.mid(found.capturedStart() - 30, 80).toStdString() << "...";
    }
    static const QRegularExpression link(QStringLiteral("\\]\\(([^)#]+)\\)"));
    int links = 0;
    for (auto match = link.globalMatch(guide); match.hasNext();) {
        const QString target = match.next().captured(1);
        if (target.contains(QStringLiteral("://")))
            continue;
        ++links;
        EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(target))) << "links to " << target.toStdString();
    }
    EXPECT_GT(links, 0) << "the screenshot";
    EXPECT_TRUE(guide.contains(QStringLiteral("There is no customer database yet.")));
    EXPECT_TRUE(guide.contains(QStringLiteral("/usr/share/customer-tree/sql/")));
}

TEST_F(Package, shouldPrintTheVersionOfTheBuild)
{
    ProgramSandbox sandbox;
    PrepareSandbox(sandbox);

    const ProgramSandbox::Result run = sandbox.Run(Program(QStringLiteral("customer-tree")), {QStringLiteral("--version")});

    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_EQ(run.output, QStringLiteral("customer-tree %1\n").arg(kVersion));
    EXPECT_TRUE(sandbox.Boxes().isEmpty());
}

// The first steps of a new user: the demo database where the program looks
// by default, then the window on it, until its tree is ready.
TEST_F(Package, shouldOpenTheUnpackedProgramOnTheDemoDatabaseTheUnpackedDemoDbWrote)
{
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    PrepareSandbox(sandbox);

    const ProgramSandbox::Result written = sandbox.Run(Program(QStringLiteral("demo-db")));
    ASSERT_EQ(written.exitCode, 0) << written.output.toStdString();
    ASSERT_TRUE(QFileInfo::exists(sandbox.DefaultDatabasePath())) << written.output.toStdString();

    sandbox.Set(QStringLiteral("CUSTOMER_TREE_EXIT_WHEN_READY"), QStringLiteral("1"));
    const ProgramSandbox::Result opened = sandbox.Run(Program(QStringLiteral("customer-tree")));

    EXPECT_TRUE(opened.finished);
    EXPECT_EQ(opened.exitCode, 0) << opened.output.toStdString();
    EXPECT_TRUE(opened.output.contains(QStringLiteral("ready-ms="))) << opened.output.toStdString();
    EXPECT_TRUE(sandbox.Boxes().isEmpty()) << opened.output.toStdString();
}

// A new user starts the installed program as the menu entry starts it, in a
// home with nothing of the program's: it offers the demo database once, and
// the default answer writes it and opens the window on it; declined, the
// start ends in the start-up error and nothing is written.
struct FirstStartCase {
    const char* name;
    const char* answer;  // to the offer, as the message log scripts it
    int exitCode;
    bool written;
};

void PrintTo(const FirstStartCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirstStart : public Package, public ::testing::WithParamInterface<FirstStartCase> {};

TEST_P(FirstStart, shouldOfferTheDemoDatabaseOnceAndOpenTheWindowOnItWhenTaken)
{
    const FirstStartCase& c = GetParam();
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    PrepareSandbox(sandbox);
    QFile entry(Unpacked(QStringLiteral("usr/share/applications/customer-tree.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QString command;
    for (const QString& line : Lines(QString::fromUtf8(entry.readAll()))) {
        if (line.startsWith(QStringLiteral("Exec=")))
            command = line.mid(5).section(u' ', 0, 0);
    }
    sandbox.Set(QStringLiteral("CUSTOMER_TREE_MESSAGE_ANSWERS"), QString::fromLatin1(c.answer));
    sandbox.Set(QStringLiteral("CUSTOMER_TREE_EXIT_WHEN_READY"), QStringLiteral("1"));

    const ProgramSandbox::Result first = sandbox.Run(Program(command));

    EXPECT_TRUE(first.finished);
    EXPECT_EQ(first.exitCode, c.exitCode) << first.output.toStdString();
    const QList<MessageBoxRecord> boxes = sandbox.Boxes();
    ASSERT_EQ(boxes.size(), c.written ? 1 : 2) << first.output.toStdString();
    EXPECT_EQ(boxes[0].text, QStringLiteral("There is no customer database yet. Create the demo database at %1?")
                                 .arg(sandbox.DefaultDatabasePath()));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes[0].answer, c.written ? QMessageBox::Yes : QMessageBox::No);
    EXPECT_EQ(QFileInfo::exists(sandbox.DefaultDatabasePath()), c.written);
    if (!c.written) {
        // Today's start-up error, naming what else may be done.
        EXPECT_EQ(boxes[1].title, QStringLiteral("Application Error"));
        EXPECT_TRUE(boxes[1].text.contains(QStringLiteral("demo-db %1").arg(sandbox.DefaultDatabasePath())))
            << boxes[1].text.toStdString();
        return;
    }
    EXPECT_TRUE(first.output.contains(QStringLiteral("ready-ms="))) << first.output.toStdString();
    const QString connection = QStringLiteral("package-first-start");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(sandbox.DefaultDatabasePath());
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        // The customers demo-db writes, and their change log.
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT count(*), min(Company) FROM CUSTOMER")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toInt(), 60);
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT count(*) FROM CUSTOMER_CHANGES")));
    }
    QSqlDatabase::removeDatabase(connection);

    // The next start finds it and asks nothing.
    QFile::remove(sandbox.MessageLog());
    const ProgramSandbox::Result second = sandbox.Run(Program(command));
    EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
    EXPECT_TRUE(sandbox.Boxes().isEmpty());
}

const FirstStartCase kFirstStarts[] = {
    {"taken", "Yes", 0, true},
    {"declined", "No", 1, false},
};

INSTANTIATE_TEST_SUITE_P(Answers, FirstStart, ::testing::ValuesIn(kFirstStarts),
                         [](const auto& info) { return std::string(info.param.name); });

// An administrator adds the change log to a database made without one, with
// the packaged SQL file; a second run changes nothing.
TEST_F(Package, shouldCarryAnSqliteChangeLogFileThatAddsTheLogAndMayRunTwice)
{
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    PrepareSandbox(sandbox);
    const QString database = QDir(sandbox.Folder()).filePath(QStringLiteral("customers.sqlite"));
    const ProgramSandbox::Result written =
        sandbox.Run(Program(QStringLiteral("demo-db")), {QStringLiteral("--no-change-log"), database});
    ASSERT_EQ(written.exitCode, 0) << written.output.toStdString();

    const QString script = Unpacked(QStringLiteral("usr/share/customer-tree/sql/sqlite-change-log.sql"));
    for (int run = 0; run < 2; ++run) {
        const Output added = RunTool(QStringLiteral("sqlite3"), {database, QStringLiteral(".read '%1'").arg(script)});
        ASSERT_EQ(added.exitCode, 0) << "run " << run << ": " << Describe(added).toStdString();
        ASSERT_EQ(added.err, QString()) << "run " << run;
    }

    const QString connection = QStringLiteral("package-change-log");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("UPDATE CUSTOMER SET City = City || '!' "
                                              "WHERE CustNo = (SELECT min(CustNo) FROM CUSTOMER)")));
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT count(*), min(kind) FROM CUSTOMER_CHANGES")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toInt(), 1);
        EXPECT_EQ(query.value(1).toString(), QStringLiteral("U"));
    }
    QSqlDatabase::removeDatabase(connection);
}

// Everything a program's --help lists: its options ("--export", and Qt's
// "-style" where it lists them) and the environment variables of its
// "Environment:" part (each line's leading names).
QStringList ListedInHelp(const QString& help)
{
    QSet<QString> names;
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--?[a-z][a-z-]+"));
    const QString options = help.section(QStringLiteral("\nEnvironment:\n"), 0, 0);
    for (auto match = option.globalMatch(options); match.hasNext();)
        names.insert(match.next().captured());
    static const QRegularExpression variables(QStringLiteral("^  ([A-Z][A-Z0-9_]+(?:, [A-Z][A-Z0-9_]+)*)"),
                                              QRegularExpression::MultilineOption);
    const QString environment = help.section(QStringLiteral("\nEnvironment:\n"), 1);
    for (auto match = variables.globalMatch(environment); match.hasNext();) {
        for (const QString& name : match.next().captured(1).split(QStringLiteral(", ")))
            names.insert(name);
    }
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return sorted;
}

// Each program's page: rendered without a complaint, found by whatis, and
// naming every option and variable the program's --help lists; so do the
// user's guide the package installs and the README of the source tree.
class ManualPage : public Package, public ::testing::WithParamInterface<const char*> {};

TEST_P(ManualPage, shouldRenderCleanlyAndDocumentEveryOptionTheProgramLists)
{
    const QString name = QString::fromLatin1(GetParam());
    const QString page = Unpacked(QStringLiteral("usr/share/man/man1/%1.1.gz").arg(name));
    const Output source = RunTool(QStringLiteral("gzip"), {QStringLiteral("--decompress"), QStringLiteral("--stdout"), page});
    ASSERT_EQ(source.exitCode, 0) << Describe(source).toStdString();

    QTemporaryDir folder;
    const QString plain = folder.filePath(name + QStringLiteral(".1"));
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(source.out.toUtf8());
    }
    const Output rendered = RunTool(QStringLiteral("groff"),
                                    {QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-ww"),
                                     QStringLiteral("-z"), plain});
    EXPECT_EQ(rendered.exitCode, 0) << Describe(rendered).toStdString();
    EXPECT_EQ(rendered.err, QString()) << rendered.err.toStdString();
    const Output whatis = RunTool(QStringLiteral("lexgrog"), {page});
    EXPECT_EQ(whatis.exitCode, 0) << Describe(whatis).toStdString();
    EXPECT_TRUE(whatis.out.contains(QStringLiteral("\"%1 - ").arg(name))) << whatis.out.toStdString();

    ProgramSandbox sandbox;
    PrepareSandbox(sandbox);
    const ProgramSandbox::Result help = sandbox.Run(Program(name), {QStringLiteral("--help")});
    ASSERT_EQ(help.exitCode, 0) << help.output.toStdString();
    const QStringList listed = ListedInHelp(help.output);
    EXPECT_TRUE(listed.contains(QStringLiteral("--help"))) << help.output.toStdString();
    if (name == u"customer-tree") {
        for (const char* expected : {"-style", "-platform", "-reverse", "CUSTOMER_TREE_ALIASES", "PGPASSFILE"})
            EXPECT_TRUE(listed.contains(QString::fromLatin1(expected))) << expected << " not found in --help";
    }

    QString manual = source.out;
    manual.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const std::pair<QString, QString> documents[] = {
        {name + QStringLiteral("(1)"), manual},
        {QStringLiteral("the installed guide"), read(Unpacked(QStringLiteral("usr/share/doc/customer-tree/README.md")))},
        {QStringLiteral("the source README"), read(QStringLiteral(CUSTOMER_TREE_SOURCE_DIR "/README.md"))},
    };
    for (const auto& [document, text] : documents) {
        ASSERT_FALSE(text.isEmpty()) << document.toStdString();
        for (const QString& item : listed) {
            const QRegularExpression documented(
                QStringLiteral("(?<![\\w-])%1(?![\\w-])").arg(QRegularExpression::escape(item)));
            EXPECT_TRUE(documented.match(text).hasMatch())
                << document.toStdString() << " does not document " << item.toStdString() << " of " << name.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ManualPage, ::testing::Values("customer-tree", "demo-db"),
                         [](const auto& info) {
                             return QString::fromLatin1(info.param).remove(u'-').toStdString();
                         });

} // namespace
