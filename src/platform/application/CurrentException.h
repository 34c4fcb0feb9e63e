#pragma once

#include "platform/application/Exception.h"

#include <functional>

// Call inside a catch block: hands the error being handled to handler as an
// Exception, whatever was thrown (a standard library error or anything else
// keeps its class name and message). EAbort, the silent error, is not handed
// on.
void WithCurrentException(const std::function<void(const Exception&)>& handler);
