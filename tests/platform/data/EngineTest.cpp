#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Creates missing parent folders and replaces a file that is already there. An ASSERT macro needs
// a function returning void and leaves only this function, so after a failure here the calling
// test still goes on. The file is closed on return, so the engine sees the full text.
void WriteFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

class EngineTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    ScopedEnvironment environment;
    QString Path(const QString& name) const { return QDir(folder.path()).filePath(name); }
};

TEST_F(EngineTest, shouldReadAliasFromTheFileTheVariableNames)
{
    WriteFile(Path("conf/aliases.ini"), "[Other]\ndriver=sqlite\npath=/elsewhere.sqlite\n"
                                        "[DBDEMOS]\ndriver=sqlite\npath=data/customers,2024.sqlite\n"
                                        "readonly=true\nbusytimeout=250\n");
    environment.Set(Engine::kAliasesVariable, QFile::encodeName(Path("conf/aliases.ini")));

    // The name is looked up regardless of case, and the definition carries it as the file spells
    // it. The section [Other] stands first in the file to show that the name decides, not the
    // position.
    const AliasDefinition alias = Engine::ResolveAlias(QStringLiteral("dbdemos"));

    EXPECT_EQ(alias.name, QStringLiteral("DBDEMOS"));
    EXPECT_EQ(alias.driver, QStringLiteral("sqlite"));
    // Relative to the alias file's folder; a comma does not split the path.
    EXPECT_EQ(alias.path, Path("conf/data/customers,2024.sqlite"));
    EXPECT_TRUE(alias.readOnly);
    EXPECT_EQ(alias.busyTimeoutMs, 250);
    EXPECT_EQ(alias.definedIn, Path("conf/aliases.ini"));
}

TEST_F(EngineTest, shouldUseTheProgramsOwnFoldersWithoutTheVariable)
{
    // The application name is part of both default folders and belongs to the whole process, so
    // the old one is put back at the end.
    const QString oldName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("customer-tree"));
    // The variable takes precedence over the default folders, so it has to be gone for them to be
    // tried.
    environment.Unset(Engine::kAliasesVariable);
    // Qt takes its configuration and data folders from these two variables on Linux, which keeps
    // the user's own folders out of the test.
    environment.Set("XDG_CONFIG_HOME", QFile::encodeName(Path("config")));
    environment.Set("XDG_DATA_HOME", QFile::encodeName(Path("data")));

    // Given no alias file and no database: unknown, naming both places.
    const QString unknown = [] {
        try {
            Engine::ResolveAlias(QStringLiteral("DBDEMOS"));
        } catch (const EDatabaseError& error) {
            return error.Message();
        }
        // Without an error the text stays empty, and the checks that follow fail instead of
        // passing unnoticed.
        return QString();
    }();
    EXPECT_TRUE(unknown.contains(QStringLiteral("Unknown database alias 'DBDEMOS'"))) << unknown.toStdString();
    EXPECT_TRUE(unknown.contains(Path("config/customer-tree/aliases.ini"))) << unknown.toStdString();
    EXPECT_TRUE(unknown.contains(Path("data/customer-tree/DBDEMOS.sqlite"))) << unknown.toStdString();

    // Given the database in the data folder: that file.
    WriteFile(Path("data/customer-tree/DBDEMOS.sqlite"), "");
    // An empty file is enough here, since resolving an alias needs the database to exist but not
    // to hold anything.
    AliasDefinition alias = Engine::ResolveAlias(QStringLiteral("DBDEMOS"));
    EXPECT_EQ(alias.path, Path("data/customer-tree/DBDEMOS.sqlite"));
    EXPECT_FALSE(alias.readOnly);

    // Given an alias file in the configuration folder: it wins.
    WriteFile(Path("config/customer-tree/aliases.ini"), "[DBDEMOS]\npath=/srv/customers.sqlite\n");
    // The database in the data folder is still there, so this shows which of the two is preferred.
    // The entry names no driver, and sqlite is filled in.
    alias = Engine::ResolveAlias(QStringLiteral("DBDEMOS"));
    EXPECT_EQ(alias.path, QStringLiteral("/srv/customers.sqlite"));
    EXPECT_EQ(alias.driver, QStringLiteral("sqlite"));

    QCoreApplication::setApplicationName(oldName);
}

TEST_F(EngineTest, shouldRefuseAMissingNamedFileAndUnclearReadOnly)
{
    const struct {
        const char* name;
        const char* file;     // written as Path("aliases.ini") unless null
        const char* expected; // part of the error
    } cases[] = {
        {"named file missing", nullptr, "aliases.ini named by CUSTOMER_TREE_ALIASES does not exist"},
        {"readonly neither true nor false", "[DBDEMOS]\npath=/x.sqlite\nreadonly=maybe\n",
         "readonly=maybe of alias 'DBDEMOS'"},
        // A misspelt key would leave out what it asked for without a word.
        {"misspelt libpq key", "[DBDEMOS]\ndriver=postgres\nhost=db\nsslmod=verify-full\n",
         "aliases.ini, line 4: 'sslmod' is not a key of a postgres alias ([DBDEMOS])"},
        {"a file's key on a server", "[DBDEMOS]\ndriver=postgres\npath=/x.sqlite\n",
         "line 3: 'path' is not a key of a postgres alias"},
        {"misspelt key of a file", "[DBDEMOS]\npath=/x.sqlite\nreadonyl=true\n",
         "line 3: 'readonyl' is not a key of a sqlite alias ([DBDEMOS]); its keys are driver, readonly, busytimeout, tree, path"},
        {"a server's key on a file", "[DBDEMOS]\ndriver=sqlite\npath=/x.sqlite\nsslmode=require\n",
         "line 4: 'sslmode' is not a key of a sqlite alias"},
        {"a tree mode misspelt", "[DBDEMOS]\npath=/x.sqlite\ntree=ondemand\n",
         "line 3: tree=ondemand of alias 'DBDEMOS' is neither on-demand nor whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Path("aliases.ini"));
        if (c.file)
            WriteFile(Path("aliases.ini"), c.file);
        environment.Set(Engine::kAliasesVariable, QFile::encodeName(Path("aliases.ini")));
        try {
            Engine::ResolveAlias(QStringLiteral("DBDEMOS"));
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& error) {
            EXPECT_TRUE(error.Message().contains(QString::fromUtf8(c.expected))) << error.Message().toStdString();
        }
    }
    // "on" and "off" are understood.
    WriteFile(Path("aliases.ini"), "[DBDEMOS]\npath=/x.sqlite\nreadonly=on\n");
    EXPECT_TRUE(Engine::ResolveAlias(QStringLiteral("DBDEMOS")).readOnly);
    EXPECT_EQ(Engine::ResolveAlias(QStringLiteral("DBDEMOS")).tree, QString());
    WriteFile(Path("aliases.ini"), "[DBDEMOS]\npath=/x.sqlite\ntree=On-Demand\n");
    EXPECT_EQ(Engine::ResolveAlias(QStringLiteral("DBDEMOS")).tree, QStringLiteral("on-demand"));
    // Every key of libpq is taken, not only the common ones, in any case.
    WriteFile(Path("aliases.ini"), "[DBDEMOS]\ndriver=postgres\nSSLMODE=verify-full\nkeepalives_idle=30\n"
                                   "target_session_attrs=read-write\nschema=sales\nbusytimeout=10\n");
    const AliasDefinition server = Engine::ResolveAlias(QStringLiteral("DBDEMOS"));
    EXPECT_EQ(server.options.value(QStringLiteral("sslmode")), QStringLiteral("verify-full"));
    EXPECT_EQ(server.options.value(QStringLiteral("keepalives_idle")), QStringLiteral("30"));
}

// An alias file is written by hand: a value is the rest of its line, taken
// as written, so a file name with ';', '#' or '\\' opens that very file.
TEST_F(EngineTest, shouldReadEveryValueLiterallyToTheEndOfItsLine)
{
    const struct {
        const char* name;
        const char* line;  // the path= line of the alias
        const char* path;  // what the alias resolves to, relative to the folder
    } cases[] = {
        {"semicolon", "path=data/cust;2024.sqlite", "data/cust;2024.sqlite"},
        {"hash", "path=data/cust#2.sqlite", "data/cust#2.sqlite"},
        {"backslashes", "path=data\\new\\cust.sqlite", "data\\new\\cust.sqlite"},
        {"quotes", "path=\"cust.sqlite\"", "\"cust.sqlite\""},
        {"comma and percent", "path=a,b%20c.sqlite", "a,b%20c.sqlite"},
        {"blanks around", "  path =   cust 1.sqlite  \t", "cust 1.sqlite"},
        {"equals sign in the value", "path=a=b.sqlite", "a=b.sqlite"},
        {"carriage return", "path=cust.sqlite\r", "cust.sqlite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case also starts with a byte order mark, comments of both kinds, a blank line and
        // an indented comment, all of which must be passed over. The readonly line after the path
        // shows that the value ended with its own line.
        WriteFile(Path("aliases.ini"), QByteArray("\xEF\xBB\xBF; customers\n# and more\n\n[DBDEMOS]\n  ; the file\n")
                                           + c.line + "\nreadonly=yes\n");
        environment.Set(Engine::kAliasesVariable, QFile::encodeName(Path("aliases.ini")));

        const AliasDefinition alias = Engine::ResolveAlias(QStringLiteral("DBDEMOS"));

        // The expected path is taken relative to the alias file's folder, so "a=b.sqlite" must
        // name a file of just that name beside aliases.ini. Only the first equals sign separates
        // key and value.
        EXPECT_EQ(alias.path, Path(QString::fromUtf8(c.path)));
        EXPECT_TRUE(alias.readOnly);
    }
}

TEST_F(EngineTest, shouldRefuseADriverItDoesNotHave)
{
    // The definition is filled in by hand, so no alias file is needed and the error can only come
    // from choosing the driver.
    AliasDefinition alias;
    alias.name = QStringLiteral("REMOTE");
    alias.driver = QStringLiteral("oracle");
    try {
        Engine::CreateDriver(alias);
        FAIL() << "no error";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Database driver 'oracle' of alias 'REMOTE' is not available"));
    }
}

TEST(EngineTableName, shouldDropTheDbExtensionOnly)
{
    // The extension is dropped in either case and only once, so ORDERS.DB.DB keeps one. A longer
    // extension such as .DBF stays, and a bare ".DB" leaves an empty name.
    const struct {
        const char* given;
        const char* table;
    } cases[] = {
        {"CUSTOMER.DB", "CUSTOMER"}, {"customer.db", "customer"}, {"CUSTOMER", "CUSTOMER"},
        {"ORDERS.DB.DB", "ORDERS.DB"}, {"ARCHIVE.DBF", "ARCHIVE.DBF"}, {".DB", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Engine::TableNameOf(QString::fromUtf8(c.given)), QString::fromUtf8(c.table)) << c.given;
}

} // namespace
