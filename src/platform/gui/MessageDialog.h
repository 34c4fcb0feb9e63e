#pragma once

#include "platform/gui/MessageBoxRecord.h"

#include <QList>
#include <QMessageBox>
#include <QString>
#include <memory>

class QWidget;

// The one way the program shows a message box (error boxes, the start-up
// error, confirmations), so that boxes can be scripted and read back:
//
// - Test mode (SetTestMode(true)): no box is ever opened. Each box takes the
//   next queued answer (QueueAnswer); a box nobody queued an answer for is
//   answered with its escape button (else its default button) and recorded
//   as unexpected, so a stray box never hangs a test. Shown() lists them all.
// - CUSTOMER_TREE_MESSAGE_LOG names a file: each box is appended to it as one
//   JSON line {"title","text","icon","answer"} and, outside test mode, is
//   answered without showing anything: with the next button that
//   CUSTOMER_TREE_MESSAGE_ANSWERS names (a comma-separated list, "Yes,Ok"),
//   once they are used up with its escape button (the end-to-end tests
//   script the real program's boxes this way; ReadLog parses the file).
// - Otherwise a modal QMessageBox is shown.
class MessageDialog {
public:
    struct Options {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;  // NoButton: the first button
        QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;   // NoButton: the default button
        QWidget* owner = nullptr;  // nullptr: task-modal with no owner window
    };

    static QMessageBox::StandardButton Show(const QString& title, const QString& text, const Options& options);
    // The box Show opens when it shows one. Its text is plain text, never
    // markup: messages repeat values users typed.
    static std::unique_ptr<QMessageBox> CreateBox(const MessageBoxRecord& record, QWidget* owner);

    static void SetTestMode(bool on);
    static bool TestMode();
    static void QueueAnswer(QMessageBox::StandardButton answer);
    static int QueuedAnswers();
    static const QList<MessageBoxRecord>& Shown();
    static int UnexpectedCount();
    // Forgets the recorded boxes and the queued answers.
    static void Reset();

    static QString LogVariable() { return QStringLiteral("CUSTOMER_TREE_MESSAGE_LOG"); }
    static QString AnswersVariable() { return QStringLiteral("CUSTOMER_TREE_MESSAGE_ANSWERS"); }
    static QList<MessageBoxRecord> ReadLog(const QString& path);

    static QString IconName(QMessageBox::Icon icon);
    static QString ButtonName(QMessageBox::StandardButton button);
};
