/*
 * Builds the password dialog from a request and reads its widgets without running it, then checks
 * that installing the dialog sets the prompt held by PasswordPrompts. That prompt is shared by the
 * whole program, so the second test clears it before and after.
 */
#include "platform/application/PasswordDialog.h"
#include "support/QtPrinters.h"

#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

TEST(PasswordDialog, shouldAskWithAMaskedEntryThatNamesWhoAndWhereButHoldsNothing)
{
    const PasswordRequest request{QStringLiteral("SHARED"), QStringLiteral("clerk"), QStringLiteral("server db1 port 5432"),
                                  QStringLiteral("customers")};

    const auto dialog = PasswordDialog::CreateDialog(request);

    EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_TRUE(dialog->textValue().isEmpty());
    for (const QString& part : {request.alias, request.user, request.server, request.database})
        EXPECT_TRUE(dialog->labelText().contains(part)) << dialog->labelText().toStdString();
    // The entry widget itself is checked too, since it is what would show the typed characters.
    const QLineEdit* entry = dialog->findChild<QLineEdit*>();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->labelText().contains(QStringLiteral("refused")));

    // Only the refused flag differs from the first request, so the new opening sentence can come
    // from nothing else.
    PasswordRequest again = request;
    again.refused = true;
    EXPECT_TRUE(PasswordDialog::CreateDialog(again)->labelText().startsWith(QStringLiteral("The server refused that password.")));
}

TEST(PasswordDialog, shouldBecomeThePromptTheDriversUse)
{
    // Starting from an empty prompt proves that the one found below came from
    // PasswordDialog::Install.
    PasswordPrompts::Install({});

    PasswordDialog::Install();

    EXPECT_TRUE(bool(PasswordPrompts::Current()));
    PasswordPrompts::Install({});
}

} // namespace
