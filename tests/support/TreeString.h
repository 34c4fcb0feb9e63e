#pragma once

#include "platform/tree/TTreeNodes.h"

#include "support/QtPrinters.h"

#include <QString>

// A whole tree as one line: captions in their present order, children in
// braces, e.g. "France{Paris{Alpha,Beta}},Spain{Madrid{Gamma}}".
QString TreeString(const TTreeNodes& tree);

// Builds the tree a TreeString describes, appending nodes as written (no
// sorting, no state images, no data). Captions may not contain ",{}".
void BuildTree(TTreeNodes& tree, const QString& description);
