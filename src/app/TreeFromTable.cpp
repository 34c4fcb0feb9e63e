#include "app/TreeFromTable.h"

#include "app/CustomerPath.h"
#include "platform/data/TTable.h"
#include "platform/tree/TreeLoader.h"

#include <QElapsedTimer>

bool AddRecords(TreeLoader& loader, TTable& table, const CustomerPath& path, int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    int sinceCheck = 0;
    TStringList captions;
    while (!table.Eof()) {
        path.ReadCurrent(captions);
        loader.Add(captions, table.GetBookmark());
        // The loader copied the texts: let go of them before the next record
        // is read, so that the table reads its texts into the strings it
        // holds instead of making new ones for every field of every record.
        captions.fill(QString());
        table.Next();
        if (budgetMs >= 0 && ++sinceCheck == 512) {
            sinceCheck = 0;
            if (clock.elapsed() >= budgetMs)
                return false;
        }
    }
    return true;
}

void StartTreeRead(TTable& table)
{
    if (table.BookmarksAreWholeNumbers()) {
        table.FirstAsStored();
    } else {
        table.First();
        table.HoldWalk();
    }
}
