#include "MessageBoxTestBase.h"
#include "support/ScopedEnvironment.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <memory>

namespace {

MessageDialog::Options Confirmation()
{
    MessageDialog::Options options;
    options.icon = QMessageBox::Question;
    options.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    options.defaultButton = QMessageBox::Ok;
    options.escapeButton = QMessageBox::Cancel;
    return options;
}

} // namespace

using MessageDialogTestMode = MessageBoxTest;

TEST_F(MessageDialogTestMode, AnswersInQueuedOrderAndRecordsWhatWasShown)
{
    MessageDialog::QueueAnswer(QMessageBox::Cancel);
    MessageDialog::QueueAnswer(QMessageBox::Ok);

    EXPECT_EQ(MessageDialog::Show("Confirm", "Delete record?", Confirmation()), QMessageBox::Cancel);
    EXPECT_EQ(MessageDialog::Show("Confirm", "Delete record?", Confirmation()), QMessageBox::Ok);

    ASSERT_EQ(Shown().size(), 2);
    EXPECT_EQ(Shown()[0].answer, QMessageBox::Cancel);
    EXPECT_EQ(Shown()[0].icon, QMessageBox::Question);
    EXPECT_EQ(Shown()[0].defaultButton, QMessageBox::Ok);
    EXPECT_EQ(Shown()[0].escapeButton, QMessageBox::Cancel);
    EXPECT_EQ(MessageDialog::UnexpectedCount(), 0);
    EXPECT_EQ(MessageDialog::QueuedAnswers(), 0);
}

TEST_F(MessageDialogTestMode, AnUnexpectedBoxTakesItsEscapeButtonAndIsMarked)
{
    EXPECT_EQ(MessageDialog::Show("Confirm", "Delete record?", Confirmation()), QMessageBox::Cancel);

    MessageDialog::Options plain;
    plain.buttons = QMessageBox::Yes | QMessageBox::No;
    EXPECT_EQ(MessageDialog::Show("Question", "Go on?", plain), QMessageBox::Yes)
        << "without an escape button the default (the first button) answers";

    EXPECT_EQ(MessageDialog::UnexpectedCount(), 2);
}

TEST_F(MessageDialogTestMode, LogFileTakesEveryBoxAndAnswersItsEscapeButtonWithoutShowingIt)
{
    QTemporaryDir folder;
    const QString log = folder.filePath("boxes.jsonl");
    ScopedEnvironment variable("CUSTOMER_TREE_MESSAGE_LOG", log.toUtf8());
    MessageDialog::SetTestMode(false);
    // Should a real box open after all, close it so that the test fails
    // instead of hanging.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    guard.start(1000);

    MessageDialog::Options error;
    error.icon = QMessageBox::Critical;
    const QMessageBox::StandardButton first
        = MessageDialog::Show("Application Error", "Exception E in module m at 00000010.\nZürich \"quoted\".", error);
    const QMessageBox::StandardButton second = MessageDialog::Show("Confirm", "Delete record?", Confirmation());
    MessageDialog::SetTestMode(true);

    EXPECT_EQ(first, QMessageBox::Ok);
    EXPECT_EQ(second, QMessageBox::Cancel) << "unseen, a confirmation commits to nothing";
    EXPECT_TRUE(Shown().isEmpty());
    const QList<MessageBoxRecord> logged = MessageDialog::ReadLog(log);
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged[0].title, "Application Error");
    EXPECT_EQ(logged[0].text, "Exception E in module m at 00000010.\nZürich \"quoted\".");
    EXPECT_EQ(logged[0].icon, QMessageBox::Critical);
    EXPECT_EQ(logged[1].title, "Confirm");
    EXPECT_EQ(logged[1].icon, QMessageBox::Question);
    EXPECT_EQ(logged[1].answer, QMessageBox::Cancel);
}

// A shown box prints its message as it stands: a company called "<b>Acme</b>"
// in a key violation message must not turn into bold "Acme".
TEST(MessageDialogBox, shouldShowTheMessageAsPlainTextWithItsButtonsAsAsked)
{
    MessageBoxRecord record;
    record.title = "Confirm";
    record.text = "Key violation: <b>Acme</b> & <i>Co</i> already exists";
    record.icon = QMessageBox::Question;
    record.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    record.defaultButton = QMessageBox::Ok;
    record.escapeButton = QMessageBox::Cancel;

    const std::unique_ptr<QMessageBox> box = MessageDialog::CreateBox(record, nullptr);

    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    const QLabel* label = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), record.text);
    EXPECT_EQ(box->windowTitle(), "Confirm");
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Ok));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
}
