#pragma once

#include <QString>
#include <functional>
#include <optional>

// Asks the user for a password a database server wants when nothing else
// (a password file, a service file, the environment) supplies one. The data
// layer opens no dialogs of its own: the program installs a masked prompt,
// tests install their own answers. Without a prompt, no password is asked.
struct PasswordRequest {
    QString alias;
    QString user;
    QString server;    // host (or socket folder) and port, for the user to recognise
    QString database;
    bool refused = false;  // the password given last time was refused
};

// Returns the password, or nothing when the user declines. The answer is
// used once for the connection and never kept.
using PasswordPrompt = std::function<std::optional<QString>(const PasswordRequest&)>;

class PasswordPrompts {
public:
    // Installs the prompt and returns the previous one.
    static PasswordPrompt Install(PasswordPrompt prompt);
    // The prompt in force on the calling thread: none but on the
    // application's main thread.
    static const PasswordPrompt& Current();
};
