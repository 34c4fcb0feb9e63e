#include "platform/gui/MessageDialog.h"

#include "platform/application/ShownText.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQueue>
#include <array>
#include <cstdio>
#include <utility>

namespace {

struct TestState {
    bool on = false;
    QQueue<QMessageBox::StandardButton> answers;
    QList<MessageBoxRecord> shown;
    qsizetype loggedAnswersTaken = 0;  // of CUSTOMER_TREE_MESSAGE_ANSWERS
};

TestState& State()
{
    static TestState state;
    return state;
}

// QMessageBox::StandardButton has no meta-enum to name its values.
const std::array<std::pair<QMessageBox::StandardButton, const char*>, 10>& ButtonNames()
{
    static const std::array<std::pair<QMessageBox::StandardButton, const char*>, 10> names { {
        { QMessageBox::Ok, "Ok" },
        { QMessageBox::Cancel, "Cancel" },
        { QMessageBox::Yes, "Yes" },
        { QMessageBox::No, "No" },
        { QMessageBox::Abort, "Abort" },
        { QMessageBox::Retry, "Retry" },
        { QMessageBox::Ignore, "Ignore" },
        { QMessageBox::Close, "Close" },
        { QMessageBox::Save, "Save" },
        { QMessageBox::Discard, "Discard" },
    } };
    return names;
}

QMessageBox::StandardButton FirstButton(QMessageBox::StandardButtons buttons)
{
    for (int bit = 0; bit < 32; ++bit) {
        const auto button = static_cast<QMessageBox::StandardButton>(1u << bit);
        if (buttons.testFlag(button))
            return button;
    }
    return QMessageBox::NoButton;
}

MessageBoxRecord Describe(const QString& title, const QString& text, const MessageDialog::Options& options)
{
    MessageBoxRecord record;
    record.title = title;
    record.text = text;
    record.icon = options.icon;
    record.buttons = options.buttons == QMessageBox::NoButton ? QMessageBox::Ok : options.buttons;
    record.defaultButton = options.defaultButton != QMessageBox::NoButton ? options.defaultButton
                                                                          : FirstButton(record.buttons);
    if (options.escapeButton != QMessageBox::NoButton)
        record.escapeButton = options.escapeButton;
    else if (record.buttons.testFlag(QMessageBox::Cancel))
        record.escapeButton = QMessageBox::Cancel;
    else
        record.escapeButton = record.defaultButton;
    record.hasOwner = options.owner != nullptr;
    return record;
}

void AppendToLog(const QString& path, const MessageBoxRecord& record)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QJsonObject line {
        { QStringLiteral("title"), record.title },
        { QStringLiteral("text"), record.text },
        { QStringLiteral("icon"), MessageDialog::IconName(record.icon) },
        { QStringLiteral("answer"), MessageDialog::ButtonName(record.answer) },
    };
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

QMessageBox::StandardButton ShowModal(const MessageBoxRecord& record, QWidget* owner)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // No widgets to show a box with: the message must not be lost.
        // On a terminal: a value quoted in the text must not steer it.
        std::fprintf(stderr, "%s\n%s\n", ShownText::Message(record.title).toUtf8().constData(),
                     ShownText::Message(record.text).toUtf8().constData());
        return record.defaultButton;
    }
    const std::unique_ptr<QMessageBox> box = MessageDialog::CreateBox(record, owner);
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

} // namespace

QMessageBox::StandardButton MessageDialog::Show(const QString& title, const QString& text, const Options& options)
{
    MessageBoxRecord record = Describe(title, text, options);
    TestState& state = State();
    const QString logPath = qEnvironmentVariable(qPrintable(LogVariable()));

    if (state.on) {
        if (state.answers.isEmpty()) {
            record.expected = false;
            record.answer = record.escapeButton;
        } else {
            record.answer = state.answers.dequeue();
        }
        state.shown.append(record);
    } else if (!logPath.isEmpty()) {
        // Unseen, a box takes the scripted answer, else the one that commits
        // to nothing: Cancel for a confirmation, OK for a message that has
        // only OK.
        record.answer = record.escapeButton;
        const QStringList scripted =
            qEnvironmentVariable(qPrintable(AnswersVariable())).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (state.loggedAnswersTaken < scripted.size()) {
            const QString name = scripted[state.loggedAnswersTaken++].trimmed();
            for (const auto& [button, buttonName] : ButtonNames()) {
                if (name == QLatin1String(buttonName) && record.buttons.testFlag(button))
                    record.answer = button;
            }
        }
    } else {
        record.answer = ShowModal(record, options.owner);
    }
    if (!logPath.isEmpty())
        AppendToLog(logPath, record);
    return record.answer;
}

std::unique_ptr<QMessageBox> MessageDialog::CreateBox(const MessageBoxRecord& record, QWidget* owner)
{
    auto box = std::make_unique<QMessageBox>(record.icon, record.title, QString(), record.buttons, owner);
    box->setTextFormat(Qt::PlainText);
    box->setText(record.text);
    box->setDefaultButton(record.defaultButton);
    box->setEscapeButton(box->button(record.escapeButton));
    if (!owner)
        box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void MessageDialog::SetTestMode(bool on)
{
    State().on = on;
}

bool MessageDialog::TestMode()
{
    return State().on;
}

void MessageDialog::QueueAnswer(QMessageBox::StandardButton answer)
{
    State().answers.enqueue(answer);
}

int MessageDialog::QueuedAnswers()
{
    return static_cast<int>(State().answers.size());
}

const QList<MessageBoxRecord>& MessageDialog::Shown()
{
    return State().shown;
}

int MessageDialog::UnexpectedCount()
{
    int count = 0;
    for (const MessageBoxRecord& record : State().shown)
        count += record.expected ? 0 : 1;
    return count;
}

void MessageDialog::Reset()
{
    State().answers.clear();
    State().shown.clear();
}

QList<MessageBoxRecord> MessageDialog::ReadLog(const QString& path)
{
    QList<MessageBoxRecord> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        MessageBoxRecord record;
        record.title = object.value(QStringLiteral("title")).toString();
        record.text = object.value(QStringLiteral("text")).toString();
        const QString icon = object.value(QStringLiteral("icon")).toString();
        for (QMessageBox::Icon candidate : { QMessageBox::NoIcon, QMessageBox::Information, QMessageBox::Warning,
                 QMessageBox::Critical, QMessageBox::Question }) {
            if (IconName(candidate) == icon)
                record.icon = candidate;
        }
        const QString answer = object.value(QStringLiteral("answer")).toString();
        for (const auto& [button, name] : ButtonNames()) {
            if (answer == QLatin1String(name))
                record.answer = button;
        }
        records.append(record);
    }
    return records;
}

QString MessageDialog::IconName(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Information:
        return QStringLiteral("information");
    case QMessageBox::Warning:
        return QStringLiteral("warning");
    case QMessageBox::Critical:
        return QStringLiteral("error");
    case QMessageBox::Question:
        return QStringLiteral("question");
    case QMessageBox::NoIcon:
        break;
    }
    return QStringLiteral("none");
}

QString MessageDialog::ButtonName(QMessageBox::StandardButton button)
{
    for (const auto& [candidate, name] : ButtonNames()) {
        if (candidate == button)
            return QLatin1String(name);
    }
    return QStringLiteral("NoButton");
}
