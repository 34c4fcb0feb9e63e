/*
 * Keeps one prompt for the whole process in a static built on first use; Install moves the old one
 * out before storing the new.
 */
#include "platform/data/PasswordPrompt.h"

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
    return Installed();
}
