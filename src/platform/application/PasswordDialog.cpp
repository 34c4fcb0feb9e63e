/*
 * Supplies the database password prompt: Install registers Ask, which builds a dialog from the
 * request, runs it modally and returns the entry.
 */
#include "platform/application/PasswordDialog.h"

#include <QLineEdit>

void PasswordDialog::Install()
{
    PasswordPrompts::Install(&PasswordDialog::Ask);
}

std::unique_ptr<QInputDialog> PasswordDialog::CreateDialog(const PasswordRequest& request)
{
    auto dialog = std::make_unique<QInputDialog>();
    dialog->setWindowTitle(QStringLiteral("Database password"));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextEchoMode(QLineEdit::Password);
    // The multi-argument arg() replaces all places in one pass, so a "%2" inside a user name stays
    // as typed.
    const QString label = QStringLiteral("Password of user '%1' for database '%2' on %3 (alias %4):")
                              .arg(request.user, request.database, request.server, request.alias);
    dialog->setLabelText(request.refused ? QStringLiteral("The server refused that password.\n") + label : label);
    dialog->setModal(true);
    return dialog;
}

std::optional<QString> PasswordDialog::Ask(const PasswordRequest& request)
{
    const std::unique_ptr<QInputDialog> dialog = CreateDialog(request);
    // Cancelling gives nullopt, whereas accepting an empty entry gives an empty string.
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    QString password = dialog->textValue();
    dialog->setTextValue(QString());
    return password;
}
