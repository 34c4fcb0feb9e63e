#pragma once

#include "support/CustomerRow.h"

#include <QList>
#include <QString>
#include <QStringList>

// Another user of a server, on a connection of its own made from conninfo
// (libpq), one statement at a time: the rows as text, and one empty row
// more for a command that returns none; no rows at all when it failed (no
// connection, an error).
QList<QStringList> RunAsOtherUser(const QString& conninfo, const QString& sql);

// The customers of the table (CustNo, Company, City, Country) by CustNo,
// as another user reads them.
QList<CustomerRow> CustomersAsOtherUser(const QString& conninfo);

// Runs scripts/pg-sandbox's control of its servers (program) with the
// arguments; fails the test when it does not end well within timeoutMs.
void ControlServers(const QString& program, const QStringList& arguments, int timeoutMs);
