#include "app/TreeFromTable.h"

#include "platform/data/TTable.h"
#include "platform/tree/TreeLoader.h"

#include <QElapsedTimer>

bool AddRecords(TreeLoader& loader, TTable& table, const std::function<const TStringList&()>& pathOf, int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    int sinceCheck = 0;
    while (!table.Eof()) {
        const TBookmark bookmark = table.GetBookmark();
        loader.Add(pathOf(), bookmark);
        table.Next();
        if (budgetMs >= 0 && ++sinceCheck == 512) {
            sinceCheck = 0;
            if (clock.elapsed() >= budgetMs)
                return false;
        }
    }
    return true;
}
