#pragma once

#include <QMap>
#include <QString>

// What an alias names: a driver and where its database is.
struct AliasDefinition {
    QString name;
    QString driver;                  // "sqlite" or "postgres"
    QString path;                    // sqlite: absolute path of the database file
    bool readOnly = false;           // readonly=true in the alias file
    int busyTimeoutMs = 3000;        // how long a write waits for another writer
    // tree= in the alias file: "on-demand" (levels read as they are opened),
    // "whole" (the whole table read at open), or empty (chosen by size).
    QString tree;
    QMap<QString, QString> options;  // every key of the alias's section (connection keys of other drivers)
    QString definedIn;               // the alias file that named it, empty for the default location
};
