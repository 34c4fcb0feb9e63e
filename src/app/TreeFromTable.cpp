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
    // Views of the table's own strings: none is shared, so the table decodes
    // the next record into them instead of making new ones for every field
    // of every record.
    CustomerPath::Views captions;
    std::array<QString, 3> scratch;
    while (!table.Eof()) {
        path.ReadCurrent(captions, scratch);
        loader.Add(captions.data(), table.GetBookmark());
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
