/*
 * Builds a pool of countries and weighted cities in the constructor, then makes up one customer
 * per Next() call: a city drawn by weight, the rest put together from syllables and numbers. All
 * draws go through Random() and advance the one m_state, so adding, dropping or moving a draw
 * changes the values that follow it for a given seed. Customers are not stored, and Rename() works
 * only on the text it is handed.
 */
#include "SyntheticCustomers.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace {

const char* const kSyllables[] = {
    "ka", "lo", "mer", "va", "dor", "ti", "sen", "ra", "bel", "no", "qui", "fa", "zan", "pe", "lis",
    "mo", "tar", "vi", "gan", "ru", "hel", "so", "dra", "ne", "ost", "li", "bra", "cu", "mar", "te",
    "vor", "an", "el", "is", "un", "kor", "sa", "fen", "gra", "tho",
};
const char* const kTrades[] = {
    "Trading", "Works", "Supply", "Labs", "Marine", "Outfitters", "Textiles", "Optics",
    "Imports", "Tools", "Foods", "Design",
};

} // namespace

SyntheticCustomers::SyntheticCustomers(qint64 count, quint64 seed)
    : m_count(count)
    , m_state(seed ^ 0x9E3779B97F4A7C15ull)
{
    // A count of 6000 gives 200 countries and, since 6000 / 300 is only 20, also 200 cities. A
    // count of 0 still gives one of each, so the city tables are never empty.
    const int countryCount = int(std::clamp<qint64>(count / 20, 1, 200));
    const int cityCount = int(std::clamp<qint64>(count / 300, countryCount, 3000));
    QSet<QString> countries;
    while (m_countries.size() < countryCount) {
        const QString name = Word(2, 3, 16) + (Below(3) == 0 ? QStringLiteral("ia") : QString());
        if (!countries.contains(name)) {
            countries.insert(name);
            m_countries << name;
        }
    }
    // Every country gets a city; the rest go to countries chosen with a skew,
    // so some countries have many cities and most a few.
    QSet<QString> cityKeys;
    for (int i = 0; i < cityCount; ++i) {
        // Squaring a fraction in [0, 1) pulls it towards 0 and keeps the index below countryCount:
        // with 200 countries, 0.5 gives index 50 instead of 100.
        const int country = i < countryCount ? i : int(std::pow(double(Below(1 << 16)) / (1 << 16), 2.0) * countryCount);
        // The key holds the country too, so two countries may share a city name, but one country
        // cannot have it twice.
        QString name;
        do {
            name = Word(2, 3, 20);
        } while (cityKeys.contains(QString::number(country) + u'|' + name));
        cityKeys.insert(QString::number(country) + u'|' + name);
        m_cities.append(City{name, country});
    }
    // City sizes follow a Zipf-like law in a shuffled order.
    QVector<int> rank(cityCount);
    for (int i = 0; i < cityCount; ++i)
        rank[i] = i;
    for (int i = cityCount - 1; i > 0; --i)
        std::swap(rank[i], rank[Below(i + 1)]);
    m_cumulativeWeight.resize(cityCount);
    double total = 0;
    for (int i = 0; i < cityCount; ++i) {
        // Rank 0 weighs 1 and rank 1 about 0.47. The running totals ascend, which the binary
        // search in Next() needs.
        total += 1.0 / std::pow(rank[i] + 1.0, 1.1);
        m_cumulativeWeight[i] = total;
    }
}

quint64 SyntheticCustomers::Random()
{
    // splitmix64: small, fast and the same on every platform.
    quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The bound is a divisor and must be above 0; results run from 0 to bound - 1.
int SyntheticCustomers::Below(int bound)
{
    return int(Random() % quint64(bound));
}

QString SyntheticCustomers::Word(int minSyllables, int maxSyllables, int maxLength)
{
    const int syllables = minSyllables + Below(maxSyllables - minSyllables + 1);
    QString word;
    for (int i = 0; i < syllables; ++i) {
        const QString syllable = QLatin1String(kSyllables[Below(int(std::size(kSyllables)))]);
        // The first syllable always fits, as syllables have at most three letters and callers
        // allow at least 6, so word[0] exists below.
        if (word.size() + syllable.size() > maxLength)
            break;
        word += syllable;
    }
    word[0] = word[0].toUpper();
    return word;
}

bool SyntheticCustomers::Next(CustomerRecord& record)
{
    if (m_given >= m_count)
        return false;
    ++m_given;
    const double pick = double(Random() >> 11) / double(1ull << 53) * m_cumulativeWeight.last();
    // Finds the first total not below pick: with totals 1.0 and 1.47, a pick of 1.2 takes the
    // second city.
    const int cityIndex = int(std::lower_bound(m_cumulativeWeight.begin(), m_cumulativeWeight.end(), pick)
                              - m_cumulativeWeight.begin());
    const City& city = m_cities[std::min(cityIndex, int(m_cities.size()) - 1)];
    record.custNo = m_given;
    record.company = Word(2, 3, 10) + u' ' + Word(1, 2, 6) + u' '
        + QLatin1String(kTrades[Below(int(std::size(kTrades)))]);
    record.street = QStringLiteral("%1 %2 Street").arg(1 + Below(400)).arg(Word(2, 3, 12));
    record.city = city.name;
    record.postalCode = QStringLiteral("%1").arg(Below(100000), 5, 10, QLatin1Char('0'));
    record.country = m_countries[city.country];
    record.phone = QStringLiteral("+%1 %2").arg(1 + Below(98)).arg(Below(1000000000), 9, 10, QLatin1Char('0'));
    return true;
}

// Draws no random number, so a collision does not shift later customers. The name is cut to 24
// characters before the number is added; attempt 1 appends 2.
QString SyntheticCustomers::Rename(const QString& company, int attempt) const
{
    return QStringLiteral("%1 %2").arg(company.left(24)).arg(attempt + 1);
}
