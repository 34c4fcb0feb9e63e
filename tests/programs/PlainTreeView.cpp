// Qt's own tree view over countries, cities and companies, as a screen
// reader finds it with nothing added: what the program's tree is heard
// beside.
#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QStandardItemModel model;
    const struct {
        const char* country;
        const char* city;
        const char* company;
    } rows[] = {
        {"Argentina", "Buenos Aires", "Pampa Leather Goods"},
        {"Argentina", "Buenos Aires", "Río Plata Instruments"},
        {"Argentina", "Córdoba", "Sierra Chica Outfitters"},
        {"Argentina", "Mendoza", "Andes Valley Vintners"},
        {"Argentina", "Rosario", "Paraná Riverboats"},
        {"Australia", "Melbourne", "Yarra Scuba Supply"},
        {"Australia", "Sydney", "Coral Reef Expeditions"},
    };
    auto child = [](QStandardItem* parent, const QString& caption) {
        for (int i = 0; i < parent->rowCount(); ++i) {
            if (parent->child(i)->text() == caption)
                return parent->child(i);
        }
        auto* item = new QStandardItem(caption);
        item->setEditable(false);
        parent->appendRow(item);
        return item;
    };
    for (const auto& row : rows) {
        QStandardItem* country = child(model.invisibleRootItem(), QString::fromUtf8(row.country));
        child(child(country, QString::fromUtf8(row.city)), QString::fromUtf8(row.company));
    }
    QTreeView view;
    view.setWindowTitle(QStringLiteral("PlainTreeView"));
    view.setHeaderHidden(true);
    view.setModel(&model);
    view.setAccessibleName(QStringLiteral("Customers by country and city"));
    view.setCurrentIndex(model.index(0, 0));
    view.setGeometry(0, 0, 300, 400);
    view.show();
    return application.exec();
}
