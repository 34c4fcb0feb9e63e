#pragma once

#include "platform/gui/MessageBoxRecord.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A user of the real program for one test: a home, data and configuration
// folders of its own (so no default database or alias file of the machine's
// user is found), an environment of its own that inherits only the search
// path, locale and temporary folder of the test run, and a log that every
// message box of the program goes to.
class ProgramSandbox {
public:
    ProgramSandbox();

    bool IsValid() const { return m_folder.isValid(); }
    QString Folder() const { return m_folder.path(); }
    QString MessageLog() const;
    // Where the alias DBDEMOS finds its database when no alias file names it.
    QString DefaultDatabasePath() const;

    // The environment the program runs in; Set/Unset change it.
    QProcessEnvironment Environment() const { return m_environment; }
    void Set(const QString& name, const QString& value) { m_environment.insert(name, value); }
    void Unset(const QString& name) { m_environment.remove(name); }

    struct Result {
        bool finished = false;  // false: ended by a signal, or killed at the time limit
        int exitCode = -1;
        QString output;         // standard output and error together
    };
    // Runs program to its end in this environment.
    Result Run(const QString& program, const QStringList& arguments = {}, int timeoutMs = 60000) const;

    // The boxes the program has shown so far.
    QList<MessageBoxRecord> Boxes() const;

private:
    QTemporaryDir m_folder;
    QProcessEnvironment m_environment;
};
