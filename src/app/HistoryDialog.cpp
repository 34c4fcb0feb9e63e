#include "app/HistoryDialog.h"

#include "platform/gui/TApplication.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <utility>

namespace {

QString KindText(TRecordChangeKind kind)
{
    switch (kind) {
    case TRecordChangeKind::Inserted:
        return HistoryDialog::tr("inserted");
    case TRecordChangeKind::Deleted:
        return HistoryDialog::tr("deleted");
    case TRecordChangeKind::Changed:
        break;
    }
    return HistoryDialog::tr("changed");
}

QString ValueText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return HistoryDialog::tr("(empty)");
    if (value.typeId() == QMetaType::QByteArray)
        return QStringLiteral("X'%1'").arg(QString::fromLatin1(value.toByteArray().toHex()));
    return value.toString();
}

// A column's value looked up by its name as the log spells it (a server's
// log keeps the names the server folded to lower case).
QVariant ValueOf(const QVariantMap& values, const QString& name)
{
    if (const auto found = values.constFind(name); found != values.constEnd())
        return *found;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return {};
}

bool Shown(const QStringList& shownFields, const QString& name)
{
    return std::any_of(shownFields.begin(), shownFields.end(),
                       [&](const QString& field) { return field.compare(name, Qt::CaseInsensitive) == 0; });
}

// The other columns that the change changed ("Phone: 1 → 2"), or, for an
// insert or a delete, the other columns that had a value.
QString OtherChanges(const ChangeLogHistory::Version& version, const QStringList& shownFields)
{
    QStringList parts;
    if (version.kind == TRecordChangeKind::Changed) {
        for (auto it = version.after.constBegin(); it != version.after.constEnd(); ++it) {
            if (Shown(shownFields, it.key()))
                continue;
            const QVariant before = version.before.value(it.key());
            if (before != it.value())
                parts << HistoryDialog::tr("%1: %2 → %3").arg(it.key(), ValueText(before), ValueText(it.value()));
        }
    } else {
        const QVariantMap& values = version.Values();
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            if (!Shown(shownFields, it.key()) && it.value().isValid() && !it.value().isNull())
                parts << HistoryDialog::tr("%1: %2").arg(it.key(), ValueText(it.value()));
        }
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace

HistoryDialog::HistoryDialog(const QString& title, const QStringList& shownFields,
                             const QList<ChangeLogHistory::Version>& versions, bool deletedRecords,
                             std::function<void(const ChangeLogHistory::Version&)> restore, QWidget* parent)
    : QDialog(parent)
    , m_versions(versions)
    , m_restoreVersion(std::move(restore))
{
    setWindowTitle(title);
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(versions.isEmpty() ? (deletedRecords ? tr("No deleted companies are in the change log.")
                                                                    : tr("No versions are in the change log."))
                                                  : (deletedRecords ? tr("&Deleted companies, newest first:")
                                                                    : tr("&Versions, newest first:")),
                               this);
    layout->addWidget(caption);

    QStringList headers{tr("When"), tr("Who"), tr("Kind")};
    headers << shownFields << tr("What else changed");
    m_model = new QStandardItemModel(int(versions.size()), int(headers.size()), this);
    m_model->setHorizontalHeaderLabels(headers);
    const QLocale locale;
    for (int row = 0; row < versions.size(); ++row) {
        const ChangeLogHistory::Version& version = versions[row];
        const QString when = version.when.isValid() ? locale.toString(version.when.toLocalTime(), QLocale::ShortFormat)
                                                    : tr("(unknown)");
        const QString who = version.who.isEmpty() ? tr("(unknown)") : version.who;
        QStringList cells{when, who, KindText(version.kind)};
        const QVariantMap& values = version.Values();
        for (const QString& field : shownFields)
            cells << ValueText(ValueOf(values, field));
        cells << OtherChanges(version, shownFields);
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QStandardItem(cells[column]);
            item->setEditable(false);
            m_model->setItem(row, column, item);
        }
        // The row's header names it for a screen reader's row announcement.
        const QString rowName = deletedRecords
                                  ? QStringLiteral("%1 %2").arg(cells[kFirstField], cells[kFirstField + 1])
                                  : tr("Version %1").arg(versions.size() - row);
        m_model->setVerticalHeaderItem(row, new QStandardItem(rowName));
    }

    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false);
    m_table->setAccessibleName(deletedRecords ? tr("Deleted companies") : tr("Versions"));
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->resizeColumnsToContents();
    caption->setBuddy(m_table);
    layout->addWidget(m_table);
    if (!versions.isEmpty())
        m_table->setCurrentIndex(m_model->index(0, 0));

    // Restore first: Tab from the table reaches it before Close.
    auto* buttons = new QDialogButtonBox(this);
    m_restore = buttons->addButton(tr("&Restore"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    m_restore->setAccessibleDescription(deletedRecords ? tr("Inserts the chosen company again as it was")
                                                       : tr("Writes the chosen version's values back to the record"));
    m_restore->setEnabled(!versions.isEmpty());
    m_restore->setAutoDefault(false);
    connect(m_restore, &QPushButton::clicked, this, &HistoryDialog::RestoreCurrent);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The table has the focus when the dialog opens, not a button: Enter
    // and the arrows are the table's.
    for (QAbstractButton* button : buttons->buttons()) {
        if (auto* push = qobject_cast<QPushButton*>(button))
            push->setAutoDefault(false);
    }
    layout->addWidget(buttons);
    resize(900, 360);
    m_table->setFocus();
}

void HistoryDialog::RestoreCurrent()
{
    const int row = m_table->currentIndex().row();
    if (row < 0 || row >= m_versions.size())
        return;
    try {
        m_restoreVersion(m_versions[row]);
    } catch (...) {
        TApplication::HandleCurrentException(this);
        return;
    }
    accept();
}
