#pragma once

#include "platform/data/PasswordPrompt.h"

#include <QInputDialog>
#include <memory>
#include <optional>

// The program's password prompt for database servers: a modal dialog whose
// entry shows no characters. The answer goes to the connection only; it is
// never stored, logged or shown.
class PasswordDialog {
public:
    // Makes this dialog the prompt the database drivers use.
    static void Install();
    // The dialog Ask() shows, not yet shown.
    static std::unique_ptr<QInputDialog> CreateDialog(const PasswordRequest& request);
    // Shows the dialog; nothing when the user cancels.
    static std::optional<QString> Ask(const PasswordRequest& request);
    // What was typed, in a copy of its own; the dialog's copies (the entry's
    // text, the dialog's value) are overwritten where they lie, then emptied.
    static QString TakeAnswer(QInputDialog& dialog);
};
