#include "platform/data/PasswordPrompt.h"

#include <QCoreApplication>
#include <QThread>

namespace {

PasswordPrompt& Installed()
{
    static PasswordPrompt prompt;
    return prompt;
}

} // namespace

PasswordPrompt PasswordPrompts::Install(PasswordPrompt prompt)
{
    PasswordPrompt previous = std::move(Installed());
    Installed() = std::move(prompt);
    return previous;
}

const PasswordPrompt& PasswordPrompts::Current()
{
    // The program's prompt is a dialog, which only its main thread may
    // make: a connection made on a thread of its own (the find's) gets none.
    static const PasswordPrompt none;
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread())
        return none;
    return Installed();
}
