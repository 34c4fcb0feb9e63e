#include "platform/gui/PasswordDialog.h"

#include <QLineEdit>
#include <algorithm>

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
    const QString label = QStringLiteral("Password of user '%1' for database '%2' on %3 (alias %4):")
                              .arg(request.user, request.database, request.server, request.alias);
    dialog->setLabelText(request.refused ? QStringLiteral("The server refused that password.\n") + label : label);
    dialog->setModal(true);
    return dialog;
}

namespace {

// Zeroes the characters of a text in place, in every string that shares
// them: emptying a string only frees them, with the password still there.
void Overwrite(const QString& shared)
{
    if (shared.isEmpty())
        return;
    auto* characters = const_cast<QChar*>(shared.constData());
    std::fill(characters, characters + shared.size(), QChar(u'\0'));
}

} // namespace

QString PasswordDialog::TakeAnswer(QInputDialog& dialog)
{
    const QString value = dialog.textValue();
    QString answer(value.constData(), value.size());  // a buffer of its own
    Overwrite(value);
    if (QLineEdit* entry = dialog.findChild<QLineEdit*>()) {
        Overwrite(entry->text());
        entry->clear();
    }
    dialog.setTextValue(QString());
    return answer;
}

std::optional<QString> PasswordDialog::Ask(const PasswordRequest& request)
{
    const std::unique_ptr<QInputDialog> dialog = CreateDialog(request);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // Declined, what was typed is wiped all the same.
    QString password = TakeAnswer(*dialog);
    if (!accepted) {
        password.fill(QChar(u'\0'));
        return std::nullopt;
    }
    return password;
}
