#pragma once

#include "CustomerRecord.h"

#include <QList>
#include <QString>
#include <QVector>

// Generates many customers for benchmarks, the same ones for the same seed:
// about 200 countries, a few thousand cities whose sizes are strongly skewed
// (a few large, many small) and mostly distinct company names.
class SyntheticCustomers {
public:
    SyntheticCustomers(qint64 count, quint64 seed);

    // The next customer; false when all have been given.
    bool Next(CustomerRecord& record);
    // Another company name for the current customer, after its first one
    // collided with a company of the same city.
    QString Rename(const QString& company, int attempt) const;

    int CountryCount() const { return int(m_countries.size()); }
    int CityCount() const { return int(m_cities.size()); }

private:
    struct City {
        QString name;
        int country;
    };

    quint64 Random();
    int Below(int bound);
    QString Word(int minSyllables, int maxSyllables, int maxLength);

    qint64 m_count;
    qint64 m_given = 0;
    quint64 m_state;
    QStringList m_countries;
    QList<City> m_cities;
    QVector<double> m_cumulativeWeight;  // of the cities, for a skewed choice
};
