#pragma once

#include <QString>
#include <QtGlobal>
#include <ostream>
#include <string>

// One customer as a fixture writes it. A null QString (QString()) is stored
// as NULL, QStringLiteral("") as an empty text.
struct CustomerRow {
    qint64 custNo = 0;
    QString company;
    QString city;
    QString country;

    friend bool operator==(const CustomerRow& a, const CustomerRow& b)
    {
        return a.custNo == b.custNo && a.company == b.company && a.city == b.city && a.country == b.country
            && a.city.isNull() == b.city.isNull() && a.country.isNull() == b.country.isNull();
    }
    friend void PrintTo(const CustomerRow& row, std::ostream* os)
    {
        auto text = [](const QString& s) { return s.isNull() ? std::string("NULL") : "'" + s.toStdString() + "'"; };
        *os << "{" << row.custNo << ", " << text(row.company) << ", " << text(row.city) << ", " << text(row.country) << "}";
    }
};
