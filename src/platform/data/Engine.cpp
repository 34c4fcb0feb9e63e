#include "platform/data/Engine.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/PostgresDriver.h"
#include "platform/data/SqliteDriver.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

QString Engine::AliasesFile()
{
    const QString configured = qEnvironmentVariable(AliasesVariable);
    if (!configured.isEmpty())
        return QFileInfo(configured).absoluteFilePath();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("aliases.ini"));
}

std::optional<AliasDefinition> Engine::ConfiguredAlias(const QString& alias)
{
    const QString file = AliasesFile();
    const bool named = !qEnvironmentVariable(AliasesVariable).isEmpty();
    if (!QFileInfo::exists(file)) {
        // A file named on purpose and missing is a mistake to report, not a
        // reason to open some other database.
        if (named)
            throw EDatabaseError(QStringLiteral("The alias file %1 named by %2 does not exist")
                                     .arg(file, QString::fromLatin1(AliasesVariable)));
        return std::nullopt;
    }
    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        throw EDatabaseError(QStringLiteral("The alias file %1 cannot be read").arg(file));
    QString section;
    for (const QString& group : settings.childGroups()) {
        if (group.compare(alias, Qt::CaseInsensitive) == 0) {
            section = group;
            break;
        }
    }
    if (section.isEmpty())
        return std::nullopt;

    settings.beginGroup(section);
    AliasDefinition definition;
    definition.name = section;
    definition.definedIn = file;
    for (const QString& key : settings.childKeys()) {
        // QSettings splits an unquoted value at commas; a path may hold one.
        const QVariant value = settings.value(key);
        definition.options.insert(key.toLower(), value.typeId() == QMetaType::QStringList
                                                     ? value.toStringList().join(u',')
                                                     : value.toString());
    }
    definition.driver = definition.options.value(QStringLiteral("driver"), QStringLiteral("sqlite")).trimmed().toLower();
    const QString path = definition.options.value(QStringLiteral("path"));
    if (!path.isEmpty())
        definition.path = QFileInfo(path).isAbsolute() ? path : QFileInfo(file).dir().absoluteFilePath(path);
    const QString readOnly = definition.options.value(QStringLiteral("readonly")).trimmed().toLower();
    static const QStringList yes{QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("yes"), QStringLiteral("on")};
    static const QStringList no{QString(), QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("no"), QStringLiteral("off")};
    if (!yes.contains(readOnly) && !no.contains(readOnly))
        throw EDatabaseError(QStringLiteral("readonly=%1 of alias '%2' in %3 is neither true nor false")
                                 .arg(definition.options.value(QStringLiteral("readonly")), section, file));
    definition.readOnly = yes.contains(readOnly);
    bool ok = false;
    const int timeout = definition.options.value(QStringLiteral("busytimeout")).toInt(&ok);
    if (ok && timeout >= 0)
        definition.busyTimeoutMs = timeout;
    return definition;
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
    if (auto configured = ConfiguredAlias(alias))
        return *configured;
    const QString path = DefaultDatabasePath(alias);
    if (!QFileInfo::exists(path))
        throw EDatabaseError(QStringLiteral("Unknown database alias '%1': the alias file %2 does not name it and %3 does not exist")
                                 .arg(alias, AliasesFile(), path));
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
    if (name.endsWith(QStringLiteral(".DB"), Qt::CaseInsensitive))
        name.chop(3);
    return name;
}
