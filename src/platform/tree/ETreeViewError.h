#pragma once

#include "platform/application/Exception.h"

// Errors of the tree of nodes ("Invalid index", "Unable to insert an item").
class ETreeViewError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("ETreeViewError"); }
};
