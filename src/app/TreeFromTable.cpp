#include "app/TreeFromTable.h"

#include "app/CustomerPath.h"
#include "platform/data/TField.h"
#include "platform/data/TTable.h"
#include "platform/tree/TreeLoader.h"

#include <QElapsedTimer>
#include <array>
#include <optional>

bool AddRecords(TreeLoader& loader, TTable& table, const CustomerPath& path, int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    int sinceCheck = 0;
    // Each caption as the database stores it where the table reads it from
    // its cursor (the loader's thread decodes it), else a view of the text
    // the table holds: no string is copied or made per field per record.
    const auto& fields = path.Fields();
    std::array<TreeLoader::Caption, CustomerPath::kDepth> captions;
    std::array<QString, CustomerPath::kDepth> scratch;
    while (!table.Eof()) {
        for (size_t level = 0; level < captions.size(); ++level) {
            TreeLoader::Caption& caption = captions[level];
            const int index = fields[level]->Index();
            const std::optional<QByteArrayView> stored = table.FieldStoredText(index);
            caption.isStored = stored.has_value();
            if (stored)
                caption.stored = *stored;
            else
                caption.text = table.FieldTextView(index, scratch[level]);
        }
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
        // Only the path's fields and the key: a server sends nothing else.
        QList<int> fields;
        const CustomerPath path(table);
        for (const TField* field : path.Fields())
            fields << field->Index();
        table.FirstAsStored(fields);
    } else {
        table.First();
        table.HoldWalk();
    }
}
