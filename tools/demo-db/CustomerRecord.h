#pragma once

#include <QString>

// One row of the CUSTOMER table as the demo tool writes it.
struct CustomerRecord {
    qint64 custNo = 0;
    QString company;
    QString street;
    QString city;
    QString postalCode;
    QString country;
    QString phone;
};
