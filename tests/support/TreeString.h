#pragma once

#include "platform/tree/TTreeNodes.h"

#include "support/CustomerRow.h"
#include "support/QtPrinters.h"

#include <QList>
#include <QString>

// A whole tree as one line: captions in their present order, children in
// braces, e.g. "France{Paris{Alpha,Beta}},Spain{Madrid{Gamma}}".
QString TreeString(const TTreeNodes& tree);

// Builds the tree a TreeString describes, appending nodes as written (no
// sorting, no state images, no data). Captions may not contain ",{}".
void BuildTree(TTreeNodes& tree, const QString& description);

// The TreeString of the tree the window builds from these customers
// (countries, their cities, their companies, each level in caption order).
QString TreeOfRows(const QList<CustomerRow>& rows);
