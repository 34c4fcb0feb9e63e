#pragma once

#include <QString>

// A new user's first start of an installed program: no alias file, and no
// database where the alias DBDEMOS looks by default. Rather than end in the
// start-up error, the program offers once to write the demo database there
// (the customers demo-db writes) and then opens its window on it. Anything
// the user configured (CUSTOMER_TREE_ALIASES, an alias file) or a file
// already there is left exactly as it is: a configured path is never created.
class FirstStart {
public:
    // The database to offer, empty when this is no first start.
    static QString DatabaseToOffer(const QString& alias);
    // "There is no customer database yet. Create the demo database at <path>?"
    static QString QuestionText(const QString& path);
    // Asks (Yes: create, the default; No: leave it); on Yes writes the demo
    // database at path. Throws an Exception when it cannot be written. True
    // when it was written.
    static bool Offer(const QString& title, const QString& path);
};
