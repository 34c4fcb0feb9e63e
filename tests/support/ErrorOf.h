#pragma once

#include "platform/data/EDatabaseError.h"

#include <QString>
#include <functional>

// The message of the EDatabaseError the action raises, or "" when it raises none.
inline QString ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EDatabaseError& error) {
        return error.Message();
    }
    return {};
}
