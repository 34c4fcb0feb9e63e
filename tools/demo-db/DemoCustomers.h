#pragma once

#include "CustomerRecord.h"

#include <QList>
#include <functional>

// The hand-written demo customers: invented companies in a dozen countries,
// several cities in most of them, one city name in two countries, accented names.
class DemoCustomers {
public:
    static QList<CustomerRecord> All();
    // All of them, one a call, as the writers take them (false when done).
    static std::function<bool(CustomerRecord&)> Source();
};
