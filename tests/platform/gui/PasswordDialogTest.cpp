#include "platform/gui/PasswordDialog.h"
#include "support/QtPrinters.h"

#include <QLineEdit>
#include <QTest>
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
    const QLineEdit* entry = dialog->findChild<QLineEdit*>();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->labelText().contains(QStringLiteral("refused")));

    PasswordRequest again = request;
    again.refused = true;
    EXPECT_TRUE(PasswordDialog::CreateDialog(again)->labelText().startsWith(QStringLiteral("The server refused that password.")));
}

// The answer leaves the dialog in a copy of its own; what the dialog held is
// overwritten where it lay, not only let go.
TEST(PasswordDialog, shouldWipeWhatWasTypedOnceTheAnswerIsTaken)
{
    const auto dialog = PasswordDialog::CreateDialog({});
    QLineEdit* entry = dialog->findChild<QLineEdit*>();
    ASSERT_NE(entry, nullptr);
    QTest::keyClicks(entry, QStringLiteral("Pw-7f#Zq9"));
    const QString heldByTheEntry = entry->text();  // shares the entry's characters
    const QString heldByTheDialog = dialog->textValue();
    ASSERT_EQ(heldByTheEntry, QStringLiteral("Pw-7f#Zq9"));

    const QString answer = PasswordDialog::TakeAnswer(*dialog);

    EXPECT_EQ(answer, QStringLiteral("Pw-7f#Zq9"));
    EXPECT_EQ(heldByTheEntry, QString(9, QChar(u'\0')));
    EXPECT_EQ(heldByTheDialog, QString(9, QChar(u'\0')));
    EXPECT_TRUE(entry->text().isEmpty());
    EXPECT_TRUE(dialog->textValue().isEmpty());
}

TEST(PasswordDialog, shouldBecomeThePromptTheDriversUse)
{
    PasswordPrompts::Install({});

    PasswordDialog::Install();

    EXPECT_TRUE(bool(PasswordPrompts::Current()));
    PasswordPrompts::Install({});
}

} // namespace
