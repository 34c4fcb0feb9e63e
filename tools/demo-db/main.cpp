// demo-db [--records N] [--seed S] [--force] [--no-change-log] [PATH | --alias NAME | --server CONNECTION]
// Writes the CUSTOMER table of the demo database: into an SQLite file, or
// into the PostgreSQL database of a postgres alias or a libpq connection
// string; the table gets its change log too (unless --no-change-log). Without
// a target it writes the database of the alias DBDEMOS and
// keeps one that already exists; when DBDEMOS names a server it only says
// whether the table is there (a shared server is written to only when asked).
#include "DemoCustomers.h"
#include "DemoDatabaseWriter.h"
#include "DemoServerWriter.h"
#include "SyntheticCustomers.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <stdexcept>
#include <variant>

namespace {

// Where the alias DBDEMOS keeps its database: an SQLite path, or its
// definition when it names a server.
std::variant<QString, AliasDefinition> DefaultTarget()
{
    const QString alias = QStringLiteral("DBDEMOS");
    // An alias that is not configured is no error here: control falls through to the engine's
    // default path for that name.
    if (const auto configured = Engine::ConfiguredAlias(alias)) {
        if (configured->driver == u"postgres")
            return *configured;
        if (configured->driver != u"sqlite")
            throw std::runtime_error(QStringLiteral("the alias %1 in %2 names the driver '%3', which demo-db cannot write")
                                         .arg(alias, configured->definedIn, configured->driver)
                                         .toStdString());
        // An sqlite alias without a path also ends at the default path, so the caller does not get
        // an empty one from the alias.
        if (!configured->path.isEmpty())
            return configured->path;
    }
    return Engine::DefaultDatabasePath(alias);
}

// Resolves the name given with --alias. Unlike DefaultTarget() it has no fallback: an undefined
// alias or one with another driver throws, so a mistyped name cannot end up writing a local file.
AliasDefinition ServerAlias(const QString& name)
{
    const auto configured = Engine::ConfiguredAlias(name);
    if (!configured)
        throw std::runtime_error(
            QStringLiteral("the alias %1 is not defined in %2").arg(name, Engine::AliasesFile()).toStdString());
    if (configured->driver != u"postgres")
        throw std::runtime_error(QStringLiteral("the alias %1 in %2 is not a postgres alias; give its file as PATH")
                                     .arg(name, configured->definedIn)
                                     .toStdString());
    return *configured;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program's name, so that the default folders are the program's own.
    QCoreApplication::setApplicationName(QStringLiteral("customer-tree"));
    QCoreApplication::setOrganizationName(QString());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes the CUSTOMER table of the customer-tree demo database."));
    parser.addHelpOption();
    const QCommandLineOption records(QStringLiteral("records"),
                                     QStringLiteral("Write N synthetic customers instead of the demo ones."),
                                     QStringLiteral("N"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the synthetic customers (default 1)."),
                                  QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Replace an existing database file or CUSTOMER table."));
    const QCommandLineOption aliasOption(QStringLiteral("alias"),
                                         QStringLiteral("Write into the PostgreSQL database of the postgres alias NAME."),
                                         QStringLiteral("NAME"));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("Write into the PostgreSQL database a libpq connection string "
                                                   "names (\"host=... dbname=...\"; the password from ~/.pgpass or PGPASSWORD)."),
                                    QStringLiteral("CONNECTION"));
    const QCommandLineOption noChangeLog(QStringLiteral("no-change-log"),
                                         QStringLiteral("Leave out the change log (CUSTOMER_CHANGES, or customer_changes on a server, and its triggers)."));
    parser.addOptions({records, seed, force, aliasOption, server, noChangeLog});
    parser.addPositionalArgument(QStringLiteral("PATH"),
                                 QStringLiteral("The database file (default: where the alias DBDEMOS resolves)."));
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        const QStringList positional = parser.positionalArguments();
        const int targets = int(!positional.isEmpty()) + int(parser.isSet(aliasOption)) + int(parser.isSet(server));
        if (positional.size() > 1 || targets > 1)
            throw std::invalid_argument("give at most one PATH, --alias or --server");
        const bool defaultTarget = targets == 0;
        std::variant<QString, AliasDefinition> target;
        if (parser.isSet(aliasOption))
            target = ServerAlias(parser.value(aliasOption));
        else if (parser.isSet(server))
            target = DemoServerWriter::AliasOfConnectionString(parser.value(server));
        else if (!positional.isEmpty())
            target = positional.first();
        else
            target = DefaultTarget();
        const auto* alias = std::get_if<AliasDefinition>(&target);
        const QString path = alias ? QString() : std::get<QString>(target);
        if (alias && defaultTarget) {
            if (DemoServerWriter::TableExists(*alias)) {
                out << "the CUSTOMER table of " << alias->name << " exists on its server, kept\n";
                return 0;
            }
            err << "demo-db: the alias " << alias->name << " names a PostgreSQL database without a CUSTOMER table; "
                << "create the demo table there with: demo-db --alias " << alias->name << "\n";
            return 1;
        }
        if (!alias && QFileInfo::exists(path) && !parser.isSet(force)) {
            if (defaultTarget) {
                out << path << " exists, kept\n";
                return 0;
            }
            err << "demo-db: " << path << " exists; use --force to replace it\n";
            return 1;
        }
        QString wrote = path;
        auto write = [&](const DemoDatabaseWriter::Source& source, const DemoDatabaseWriter::Renamer& renamer) {
            if (alias)
                return DemoServerWriter::Write(*alias, parser.isSet(force), source, renamer, !parser.isSet(noChangeLog),
                                               &wrote);
            return DemoDatabaseWriter::Write(path, true, source, renamer, !parser.isSet(noChangeLog));
        };

        qint64 written = 0;
        if (parser.isSet(records)) {
            bool ok = false;
            const qint64 count = parser.value(records).toLongLong(&ok);
            if (!ok || count < 0)
                throw std::invalid_argument("--records needs a count of 0 or more");
            const quint64 seedValue = parser.value(seed).toULongLong(&ok);
            if (!ok)
                throw std::invalid_argument("--seed needs a whole number");
            SyntheticCustomers customers(count, seedValue);
            written = write(
                [&](CustomerRecord& record) { return customers.Next(record); },
                [&](const QString& company, int attempt) { return customers.Rename(company, attempt); });
        } else {
            written = write(DemoCustomers::Source(), {});
        }
        out << "Wrote " << written << " customers to " << wrote << "\n";
        return 0;
    } catch (const std::exception& error) {
        // Also the layer's own errors (EDatabaseError), whose what() is the message.
        err << "demo-db: " << QString::fromUtf8(error.what()) << "\n";
        return 1;
    }
}
