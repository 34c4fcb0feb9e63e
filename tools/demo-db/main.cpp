// demo-db [--records N] [--seed S] [--force] [--no-change-log] [PATH]
// Writes the CUSTOMER table of the demo database. Without PATH it writes the
// database of the alias DBDEMOS and keeps one that already exists.
#include "DemoCustomers.h"
#include "DemoDatabaseWriter.h"
#include "SyntheticCustomers.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <stdexcept>

namespace {

QString DefaultPath()
{
    const QString alias = QStringLiteral("DBDEMOS");
    if (const auto configured = Engine::ConfiguredAlias(alias)) {
        if (configured->driver != u"sqlite")
            throw std::runtime_error(QStringLiteral("the alias %1 in %2 is not an SQLite database; give a PATH")
                                         .arg(alias, configured->definedIn)
                                         .toStdString());
        if (!configured->path.isEmpty())
            return configured->path;
    }
    return Engine::DefaultDatabasePath(alias);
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
    const QCommandLineOption force(QStringLiteral("force"), QStringLiteral("Replace an existing database file."));
    const QCommandLineOption noChangeLog(QStringLiteral("no-change-log"),
                                         QStringLiteral("Leave out the change log (CUSTOMER_CHANGES and its triggers)."));
    parser.addOptions({records, seed, force, noChangeLog});
    parser.addPositionalArgument(QStringLiteral("PATH"),
                                 QStringLiteral("The database file (default: where the alias DBDEMOS resolves)."));
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        const QStringList positional = parser.positionalArguments();
        if (positional.size() > 1)
            throw std::invalid_argument("give at most one PATH");
        const bool defaultPath = positional.isEmpty();
        const QString path = defaultPath ? DefaultPath() : positional.first();
        if (QFileInfo::exists(path) && !parser.isSet(force)) {
            if (defaultPath) {
                out << path << " exists, kept\n";
                return 0;
            }
            err << "demo-db: " << path << " exists; use --force to replace it\n";
            return 1;
        }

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
            written = DemoDatabaseWriter::Write(
                path, true, [&](CustomerRecord& record) { return customers.Next(record); },
                [&](const QString& company, int attempt) { return customers.Rename(company, attempt); },
                !parser.isSet(noChangeLog));
        } else {
            const QList<CustomerRecord> customers = DemoCustomers::All();
            qsizetype next = 0;
            written = DemoDatabaseWriter::Write(
                path, true,
                [&](CustomerRecord& record) {
                    if (next == customers.size())
                        return false;
                    record = customers[next++];
                    return true;
                },
                {}, !parser.isSet(noChangeLog));
        }
        out << "Wrote " << written << " customers to " << path << "\n";
        return 0;
    } catch (const std::exception& error) {
        // Also the layer's own errors (EDatabaseError), whose what() is the message.
        err << "demo-db: " << QString::fromUtf8(error.what()) << "\n";
        return 1;
    }
}
