#include "platform/data/Engine.h"

#include "platform/data/AliasFile.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/postgres/PostgresDriver.h"
#include "platform/data/sqlite/SqliteDriver.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// A path as a command line takes it whatever it holds.
QString ShellQuoted(const QString& text)
{
    // Text made only of these characters stays as it is; an empty text does not match and becomes
    // a pair of quotes.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./@%+=:,-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each one closes the quoting, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

QString Engine::AliasesFile()
{
    const QString configured = qEnvironmentVariable(kAliasesVariable);
    // An empty variable counts as unset. A relative path is taken from the working directory.
    if (!configured.isEmpty())
        return QFileInfo(configured).absoluteFilePath();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("aliases.ini"));
}

std::optional<AliasDefinition> Engine::ConfiguredAlias(const QString& alias)
{
    const QString file = AliasesFile();
    const bool named = !qEnvironmentVariable(kAliasesVariable).isEmpty();
    if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink()) {
        // A file named on purpose and missing is a mistake to report, not a
        // reason to open some other database.
        if (named)
            throw EDatabaseError(QStringLiteral("The alias file %1 named by %2 does not exist")
                                     .arg(file, QString::fromLatin1(kAliasesVariable)));
        return std::nullopt;
    }
    const AliasFile aliases = AliasFile::Read(file);
    const AliasFile::Section* section = aliases.Find(alias);
    if (!section)
        return std::nullopt;

    AliasDefinition definition;
    definition.name = section->name;
    definition.definedIn = file;
    for (const AliasFile::Entry& entry : section->entries)
        definition.options.insert(entry.key, entry.value);
    auto lineOf = [&](const char* key) { return section->Find(QString::fromLatin1(key))->line; };

    definition.driver = definition.options.value(QStringLiteral("driver"), QStringLiteral("sqlite")).toLower();
    // A misspelt key would otherwise be dropped without a word, and with it
    // what the user asked for (sslmod=verify-full: no verified connection).
    const QStringList known = KnownAliasKeys(definition.driver);
    for (const AliasFile::Entry& entry : section->entries) {
        if (!known.isEmpty() && !known.contains(entry.key))
            throw EDatabaseError(aliases.LineError(
                entry.line, QStringLiteral("'%1' is not a key of a %2 alias ([%3]); its keys are %4")
                                .arg(entry.key, definition.driver, section->name, DescribeKeys(definition.driver))));
    }
    const QString path = definition.options.value(QStringLiteral("path"));
    if (!path.isEmpty())
        definition.path = QFileInfo(path).isAbsolute() ? path : QFileInfo(file).dir().absoluteFilePath(path);
    const QString readOnly = definition.options.value(QStringLiteral("readonly")).toLower();
    static const QStringList yes{QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("yes"), QStringLiteral("on")};
    static const QStringList no{QString(), QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("no"), QStringLiteral("off")};
    if (!yes.contains(readOnly) && !no.contains(readOnly))
        throw EDatabaseError(aliases.LineError(lineOf("readonly"),
                                               QStringLiteral("readonly=%1 of alias '%2' is neither true nor false")
                                                   .arg(definition.options.value(QStringLiteral("readonly")), section->name)));
    definition.readOnly = yes.contains(readOnly);
    if (definition.options.contains(QStringLiteral("busytimeout"))) {
        bool ok = false;
        const QString text = definition.options.value(QStringLiteral("busytimeout"));
        const int timeout = text.toInt(&ok);
        if (!ok || timeout < 0)
            throw EDatabaseError(aliases.LineError(lineOf("busytimeout"),
                                                   QStringLiteral("busytimeout=%1 of alias '%2' is not a number of milliseconds")
                                                       .arg(text, section->name)));
        definition.busyTimeoutMs = timeout;
    }
    const QString tree = definition.options.value(QStringLiteral("tree")).toLower();
    if (!tree.isEmpty() && tree != u"on-demand" && tree != u"whole")
        throw EDatabaseError(aliases.LineError(lineOf("tree"),
                                               QStringLiteral("tree=%1 of alias '%2' is neither on-demand nor whole")
                                                   .arg(definition.options.value(QStringLiteral("tree")), section->name)));
    definition.tree = tree;
    return definition;
}

QStringList Engine::KnownAliasKeys(const QString& driver)
{
    const QStringList common{QStringLiteral("driver"), QStringLiteral("readonly"), QStringLiteral("busytimeout"),
                             QStringLiteral("tree")};
    if (driver == u"sqlite")
        return common + QStringList{QStringLiteral("path")};
    if (driver == u"postgres")
        return common + QStringList{QStringLiteral("schema")} + PostgresDriver::ConnectionKeys();
    return {};
}

QString Engine::DescribeKeys(const QString& driver)
{
    if (driver == u"postgres")
        return QStringLiteral("driver, readonly, busytimeout, tree, schema and libpq's connection keys (host, port, dbname, "
                              "user, sslmode, service, ...)");
    return KnownAliasKeys(driver).join(QStringLiteral(", "));
}

QString Engine::DefaultDatabasePath(const QString& alias)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(alias + QStringLiteral(".sqlite"));
}

AliasDefinition Engine::ResolveAlias(const QString& alias)
{
    if (alias.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("No database alias given"));
    // A configured alias wins even when a default file of the same name exists. Errors in the
    // alias file leave through here as exceptions, so a faulty section never falls back to the
    // default file.
    if (auto configured = ConfiguredAlias(alias))
        return *configured;
    const QString path = DefaultDatabasePath(alias);
    if (!QFileInfo::exists(path))
        throw EDatabaseError(QStringLiteral("Unknown database alias '%1': the alias file %2 does not name it and %3 "
                                            "does not exist; define [%1] in %2, or write the demo database with: demo-db %4")
                                 .arg(alias, AliasesFile(), path, ShellQuoted(path)));
    // Only name, driver and path are set; the other members keep their defaults, and definedIn is
    // not filled in as it is for a configured alias.
    AliasDefinition definition;
    definition.name = alias;
    definition.driver = QStringLiteral("sqlite");
    definition.path = path;
    return definition;
}

std::unique_ptr<DatabaseDriver> Engine::CreateDriver(const AliasDefinition& alias)
{
    if (alias.driver == u"sqlite")
        return std::make_unique<SqliteDriver>();
    if (alias.driver == u"postgres")
        return std::make_unique<PostgresDriver>();
    throw EDatabaseError(QStringLiteral("Database driver '%1' of alias '%2' is not available").arg(alias.driver, alias.name));
}

QString Engine::TableNameOf(const QString& tableName)
{
    QString name = tableName.trimmed();
    // The ending is matched in any case and the rest of the name keeps its own: " Customer.db "
    // gives Customer.
    if (name.endsWith(QStringLiteral(".DB"), Qt::CaseInsensitive))
        name.chop(3);
    return name;
}

QString Engine::TableNamed(const QStringList& tables, const QString& tableName, const QString& aliasName)
{
    // On a server, names that differ only in case are tables apart, and a
    // role that may create in the schema could add "CUSTOMER" or "Customer"
    // beside customer: taken by its spelling (or by the order of names), it
    // would get every window's reads and writes, the export's and the
    // import's. Which one the user meant nothing tells: none is taken.
    const QString wanted = TableNameOf(tableName);
    QStringList named;
    for (const QString& candidate : tables) {
        if (candidate.compare(wanted, Qt::CaseInsensitive) == 0)
            named << candidate;
    }
    if (named.size() > 1) {
        for (QString& name : named)
            name = u'\'' + name + u'\'';
        const QString of = aliasName.isEmpty() ? QString() : QStringLiteral(" of database '%1'").arg(aliasName);
        throw EDatabaseError(QStringLiteral("Table '%1'%2 could be any of %3, which differ only in the case of their "
                                            "letters; the one that does not hold the customers has to be dropped or "
                                            "renamed (another user could have made it)")
                                 .arg(tableName, of, named.join(QStringLiteral(", "))));
    }
    return named.value(0);
}

QString Engine::MissingFileText(const AliasDefinition& alias)
{
    // Made absolute so that the suggested command names the same file from whatever folder it is
    // run.
    const QString path = QFileInfo(alias.path).absoluteFilePath();
    return QStringLiteral("Database file '%1' of alias '%2' does not exist; to write the demo database there, run: demo-db %3")
        .arg(path, alias.name, ShellQuoted(path));
}

// Adds the demo-db hint only for the CUSTOMER table of a postgres alias; TableNameOf makes
// customer.db count as that table too.
QString Engine::MissingTableText(const AliasDefinition& alias, const QString& tableName)
{
    QString text = QStringLiteral("Table '%1' does not exist in database '%2'").arg(tableName, alias.name);
    // demo-db writes its table onto a server beside others; a file that
    // exists it would only replace whole.
    if (alias.driver == u"postgres" && Engine::TableNameOf(tableName).compare(QStringLiteral("CUSTOMER"), Qt::CaseInsensitive) == 0)
        text += QStringLiteral("; to create the demo table there, run: demo-db --alias %1").arg(ShellQuoted(alias.name));
    return text;
}
