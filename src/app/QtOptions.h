#pragma once

#include <QString>
#include <QStringList>

// The options every Qt program takes (-style, -platform, -reverse, ...): the
// Qt application reads them from the same command line, so they are set
// aside before the program's own options are read. Qt takes each with one
// dash or two, its value as the next argument or after '='.
class QtOptions {
public:
    // arguments without Qt's options and their values; "--" and what follows
    // it are left as they are.
    static QStringList Remove(const QStringList& arguments);
    // The value of the last of Qt's options name ("platform", "display"),
    // empty without one.
    static QString Value(const QStringList& arguments, const QString& name);
    // The options as --help lists them: "-style NAME, -reverse, ...".
    static QString Listed();
};
