#pragma once

#include "platform/application/TStringList.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariantList>

class QTimer;
class TableLevels;

// How many companies each country and each of its cities holds, counted
// from the index while the window has nothing else to do: a few
// milliseconds a turn (a stretch of the index at a time), so that a city of
// millions never holds the window. A figure is exact once its country is
// counted, until a change there makes it stale; a stale figure is counted
// again and meanwhile stands as it was, for "about".
class LevelCounts : public QObject {
    Q_OBJECT
public:
    // countries: the stored values of the first level, in the order to count them.
    LevelCounts(const TableLevels& levels, QObject* parent);
    ~LevelCounts() override;

    void Start(const QVariantList& countries);
    struct Figure {
        qint64 count = -1;  // -1: nothing known yet
        bool exact = false;
    };
    // A country (one caption) or a city (two).
    Figure Of(const TStringList& path) const;
    // The countries (by caption) are counted again; everywhere: all of them.
    void Recount(const QStringList& countries, bool everywhere);
    // A record left the place from (its country and city; empty: it is
    // new) for to (empty: it is gone): exact figures follow at once; a
    // country still being counted, or not counted yet, is counted again.
    void Moved(const TStringList& from, const TStringList& to);
    bool IsCounting() const;
    // How long one turn of counting may take (8 ms; tests shorten it).
    static void SetSliceMs(int ms);
    // Index entries one statement reads: as many as take about
    // kStretchMs, between these bounds (a server that must look at the
    // table's rows to see they are there reads fewer a millisecond).
    static constexpr int kFewestInStretch = 500;
    static constexpr int kMostInStretch = 50'000;
    static constexpr int kStretchMs = 10;

signals:
    // A country's figures are exact now.
    void Counted(const QString& country);

private:
    struct Group {
        qint64 total = 0;
        QHash<QString, qint64> cities;
    };
    void Turn();
    // One statement's worth of work; false when nothing is left.
    bool Step();
    void FinishValue();

    const TableLevels& m_levels;
    QTimer* m_timer;
    QVariantList m_countries;
    // Figures by country caption; exact unless the caption is stale.
    QHash<QString, Group> m_figures;
    QSet<QString> m_stale;
    // The work: the stored values of countries still to count, and where
    // the one under way stands.
    QVariantList m_queue;
    bool m_onValue = false;
    QVariant m_value;
    QVariantList m_cities;  // the batch of its cities being counted
    int m_cityIndex = 0;
    QVariant m_afterCity;
    bool m_citiesDone = false;
    QVariant m_afterCompany;  // in the city under way; null at its start
    bool m_cityStarted = false;
    // Counted so far of captions whose values are not all counted yet.
    QHash<QString, Group> m_fresh;
    QHash<QString, int> m_valuesLeft;
    int m_stretch = 5'000;
    bool m_busy = false;
};
