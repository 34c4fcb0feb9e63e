#include "app/LevelCounts.h"

#include "platform/data/TableLevels.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

int g_sliceMs = 8;
// After a failure (the server gone for a moment) counting waits this long.
constexpr int kRetryMs = 5000;
// Cities asked for in one statement.
constexpr int kCityBatch = 64;

QString CaptionOf(const QVariant& value)
{
    return value.isValid() && !value.isNull() ? value.toString() : QStringLiteral("");
}

} // namespace

void LevelCounts::SetSliceMs(int ms)
{
    g_sliceMs = ms;
}

LevelCounts::LevelCounts(const TableLevels& levels, QObject* parent)
    : QObject(parent)
    , m_levels(levels)
    , m_timer(new QTimer(this))
{
    m_timer->setObjectName(QStringLiteral("LevelCountsTimer"));
    connect(m_timer, &QTimer::timeout, this, &LevelCounts::Turn);
}

LevelCounts::~LevelCounts() = default;

void LevelCounts::Start(const QVariantList& countries)
{
    m_countries = countries;
    m_figures.clear();
    m_stale.clear();
    m_fresh.clear();
    m_valuesLeft.clear();
    m_queue.clear();
    m_onValue = false;
    Recount({}, true);
}

void LevelCounts::Recount(const QStringList& countries, bool everywhere)
{
    QSet<QString> wanted;
    if (everywhere) {
        for (const QVariant& value : m_countries)
            wanted.insert(CaptionOf(value));
    } else {
        for (const QString& country : countries) {
            wanted.insert(country);
            // A country new since the start is counted from now on; an empty
            // caption stands for NULL and the empty text.
            const bool known = std::any_of(m_countries.begin(), m_countries.end(),
                                           [&](const QVariant& value) { return CaptionOf(value) == country; });
            if (!known) {
                if (country.isEmpty())
                    m_countries << QVariant();
                m_countries << QVariant(country);
            }
        }
    }
    if (wanted.isEmpty())
        return;
    // What was counted of them so far is counted again from the start.
    if (m_onValue && wanted.contains(CaptionOf(m_value)))
        m_onValue = false;
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [&](const QVariant& value) { return wanted.contains(CaptionOf(value)); }),
                  m_queue.end());
    for (const QString& caption : wanted) {
        m_fresh.remove(caption);
        m_valuesLeft.remove(caption);
        if (m_figures.contains(caption))
            m_stale.insert(caption);
    }
    for (const QVariant& value : m_countries) {
        const QString caption = CaptionOf(value);
        if (!wanted.contains(caption))
            continue;
        m_queue << value;
        ++m_valuesLeft[caption];
    }
    m_timer->start(0);
}

void LevelCounts::Moved(const TStringList& from, const TStringList& to)
{
    QStringList again;
    for (const auto& [path, delta] : {std::pair{from, -1}, std::pair{to, 1}}) {
        if (path.isEmpty())
            continue;
        const QString& country = path.first();
        const auto counted = m_figures.find(country);
        const bool counting = m_valuesLeft.contains(country);
        if (counted == m_figures.end() || m_stale.contains(country) || counting) {
            again << country;
            continue;
        }
        counted->total += delta;
        if (path.size() > 1)
            counted->cities[path[1]] += delta;
    }
    if (!again.isEmpty())
        Recount(again, false);
}

bool LevelCounts::IsCounting() const
{
    return m_onValue || !m_queue.isEmpty();
}

LevelCounts::Figure LevelCounts::Of(const TStringList& path) const
{
    if (path.isEmpty())
        return {};
    const QString& country = path.first();
    const auto counted = m_figures.constFind(country);
    if (counted == m_figures.constEnd()) {
        // A lower bound while the first count goes on.
        const auto partial = m_fresh.constFind(country);
        if (partial == m_fresh.constEnd())
            return {};
        const qint64 count = path.size() == 1 ? partial->total : partial->cities.value(path.value(1), -1);
        return {count > 0 ? count : -1, false};
    }
    const bool exact = !m_stale.contains(country);
    if (path.size() == 1)
        return {counted->total, exact};
    const auto city = counted->cities.constFind(path[1]);
    if (city == counted->cities.constEnd())
        return {};
    return {*city, exact};
}

void LevelCounts::Turn()
{
    if (m_busy)
        return;
    m_busy = true;
    QElapsedTimer clock;
    clock.start();
    try {
        // At least one statement a turn, however short the turn.
        bool more = Step();
        while (more && clock.elapsed() < g_sliceMs)
            more = Step();
        if (more)
            m_timer->start(0);
        else
            m_timer->stop();
    } catch (...) {
        // The figures counted so far stand; the country under way is
        // counted again later.
        if (m_onValue) {
            m_queue.prepend(m_value);
            m_onValue = false;
            m_fresh.remove(CaptionOf(m_value));
            m_valuesLeft[CaptionOf(m_value)] = int(std::count_if(m_queue.begin(), m_queue.end(), [&](const QVariant& v) {
                return CaptionOf(v) == CaptionOf(m_value);
            }));
        }
        m_timer->start(kRetryMs);
    }
    m_busy = false;
}

bool LevelCounts::Step()
{
    if (!m_onValue) {
        if (m_queue.isEmpty())
            return false;
        m_value = m_queue.takeFirst();
        m_onValue = true;
        m_cities.clear();
        m_cityIndex = 0;
        m_afterCity = QVariant();
        m_citiesDone = false;
        m_cityStarted = false;
        m_afterCompany = QVariant();
        m_fresh[CaptionOf(m_value)];
        return true;
    }
    if (m_cityIndex >= m_cities.size()) {
        if (m_citiesDone) {
            FinishValue();
            return true;
        }
        m_cities = m_levels.Values({m_value}, m_afterCity, kCityBatch);
        m_cityIndex = 0;
        m_citiesDone = m_cities.size() < kCityBatch;
        if (!m_cities.isEmpty())
            m_afterCity = m_cities.last();
        return true;
    }
    const QVariant city = m_cities[m_cityIndex];
    QElapsedTimer clock;
    clock.start();
    const TableLevels::Stretch stretch =
        m_levels.CountStretch({m_value, city}, m_cityStarted ? m_afterCompany : QVariant(), m_stretch);
    // The next stretch as long as this one should have been.
    if (!stretch.end || stretch.rows >= m_stretch) {
        const qint64 ms = clock.elapsed();
        if (ms > 2 * kStretchMs)
            m_stretch = std::max(kFewestInStretch, m_stretch / 2);
        else if (ms < kStretchMs / 2)
            m_stretch = std::min(kMostInStretch, m_stretch * 2);
    }
    Group& group = m_fresh[CaptionOf(m_value)];
    group.total += stretch.rows;
    group.cities[CaptionOf(city)] += stretch.rows;
    if (stretch.end) {
        ++m_cityIndex;
        m_cityStarted = false;
        m_afterCompany = QVariant();
    } else {
        m_cityStarted = true;
        m_afterCompany = stretch.last;
    }
    return true;
}

void LevelCounts::FinishValue()
{
    m_onValue = false;
    const QString caption = CaptionOf(m_value);
    if (--m_valuesLeft[caption] > 0)
        return;
    m_valuesLeft.remove(caption);
    m_figures[caption] = m_fresh.take(caption);
    m_stale.remove(caption);
    emit Counted(caption);
}
