#include "app/FirstStart.h"

#include "DemoCustomers.h"
#include "DemoDatabaseWriter.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"
#include "platform/gui/MessageDialog.h"

#include <QFileInfo>
#include <stdexcept>

QString FirstStart::DatabaseToOffer(const QString& alias)
{
    if (qEnvironmentVariableIsSet(Engine::kAliasesVariable))
        return {};
    const QFileInfo aliases(Engine::AliasesFile());
    if (aliases.exists() || aliases.isSymLink())
        return {};
    // A link that leads nowhere is someone's path too: never replaced.
    const QString path = Engine::DefaultDatabasePath(alias);
    const QFileInfo database(path);
    if (database.exists() || database.isSymLink())
        return {};
    return path;
}

QString FirstStart::QuestionText(const QString& path)
{
    return QStringLiteral("There is no customer database yet. Create the demo database at %1?").arg(path);
}

bool FirstStart::Offer(const QString& title, const QString& path)
{
    MessageDialog::Options options;
    options.icon = QMessageBox::Question;
    options.buttons = QMessageBox::Yes | QMessageBox::No;
    options.defaultButton = QMessageBox::Yes;
    options.escapeButton = QMessageBox::No;
    if (MessageDialog::Show(title, QuestionText(path), options) != QMessageBox::Yes)
        return false;
    try {
        // Not replacing: a file that appeared meanwhile stays.
        DemoDatabaseWriter::Write(path, false, DemoCustomers::Source(), {});
    } catch (const std::exception& error) {
        throw EDatabaseError(QStringLiteral("The demo database could not be written at %1: %2")
                                 .arg(path, QString::fromUtf8(error.what())));
    }
    return true;
}
