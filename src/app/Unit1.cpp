#include "app/Unit1.h"

#include "app/CustomerPath.h"
#include "app/CustomerHistory.h"
#include "app/CustomerUndo.h"
#include "app/FindBar.h"
#include "app/SlicedTreeRead.h"
#include "app/TreeFollower.h"
#include "app/TreeFromTable.h"
#include "app/TreeFunc.h"
#include "ui_Unit1.h"
#include "platform/controls/Announcer.h"
#include "platform/gui/MessageDialog.h"
#include "platform/gui/TApplication.h"
#include "platform/tree/TreeLoader.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLocale>
#include <QPersistentModelIndex>
#include <QShortcut>
#include <QTimer>
#include <functional>

namespace {

qint64 g_backgroundBuildThreshold = 20'000;

} // namespace

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent)
    : TForm(parent)
    , ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    TreeView1 = ui->TreeView1;
    DBEdit1 = ui->DBEdit1;
    DBEdit2 = ui->DBEdit2;
    DBNavigator1 = ui->DBNavigator1;
    DBEdit3 = ui->DBEdit3;
    DBEdit4 = ui->DBEdit4;
    Label1 = ui->Label1;
    Label2 = ui->Label2;
    Label3 = ui->Label3;
    Label4 = ui->Label4;

    setObjectName(QStringLiteral("Form1"));
    SetCaption(QStringLiteral("Form1"));
    SetBounds(231, 135, 528, 355);
    setBackgroundRole(QPalette::Window);
    // Height -10 at 96 dots per inch: ten pixels, scaled with the screen by
    // Qt. Where the family is missing, the system's sans serif stands in.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(10);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    setFont(font);

    ImageList1 = new TImageList(this, QSize(16, 16));
    ImageList1->setObjectName(QStringLiteral("ImageList1"));
    for (const char* image : {":/images/state0-appliance.svg", ":/images/state1-globe.svg",
                              ":/images/state2-region.svg", ":/images/state3-person.svg"})
        ImageList1->Add(QIcon(QString::fromLatin1(image)));

    Table1 = new TTable(this);
    Table1->setObjectName(QStringLiteral("Table1"));
    Table1->SetDatabaseName(QStringLiteral("DBDEMOS"));
    Table1->SetTableName(QStringLiteral("CUSTOMER.DB"));
    Table1->SetIndexFieldNames(QStringLiteral("Company"));
    Table1->BeforeEdit = [this](TDataSet* ds) { Table1BeforeEdit(ds); };
    Table1->BeforeDelete = [this](TDataSet* ds) { Table1BeforeDelete(ds); };
    Table1->AfterInsert = [this](TDataSet* ds) { Table1AfterInsert(ds); };
    Table1->AfterPost = [this](TDataSet* ds) { Table1AfterPost(ds); };
    Table1->AfterDelete = [this](TDataSet* ds) { Table1AfterDelete(ds); };

    DataSource1 = new TDataSource(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DataSource1->SetDataSet(Table1);
    DataSource1->SetAutoEdit(false);

    TreeView1->SetHideSelection(false);
    TreeView1->SetIndent(19);
    TreeView1->SetReadOnly(true);
    // A large table leaves its companies unsorted city by city until a city
    // is first looked at; the idle moments after the build sort the rest.
    TreeView1->Items()->SetPrepareWhenIdle(true);
    TreeView1->SetStateImages(ImageList1);
    TreeView1->OnChange = [this](QObject* sender, TTreeNode* node) { TreeView1Change(sender, node); };

    const std::pair<TDBEdit*, const char*> edits[] = {
        {DBEdit1, "CustNo"}, {DBEdit2, "Company"}, {DBEdit3, "City"}, {DBEdit4, "Country"}};
    for (const auto& [edit, field] : edits) {
        edit->SetDataSource(DataSource1);
        edit->SetDataField(QString::fromLatin1(field));
    }
    DBNavigator1->SetDataSource(DataSource1);
    DBNavigator1->SetVisibleButtons({nbInsert, nbDelete, nbEdit, nbPost, nbCancel});
    DBNavigator1->setAccessibleName(QStringLiteral("Record navigator"));
    SetActiveControl(TreeView1);

    // Why the table takes no changes, where it takes none, a connection
    // that others on the way could read, and why it follows other users
    // slowly when its change log is there but cannot be used, are in the
    // window's title: the navigator's disabled buttons do not say the one,
    // nothing says the others.
    const auto title = [this] {
        QStringList reasons;
        if (const QString reason = Table1->ReadOnlyReason(); !reason.isEmpty())
            reasons << QStringLiteral("read-only: %1").arg(reason);
        if (const QString warning = Table1->TransportWarning(); !warning.isEmpty())
            reasons << QStringLiteral("not encrypted: %1").arg(warning);
        if (const QString reason = Table1->SlowFollowingReason(); !reason.isEmpty())
            reasons << QStringLiteral("following slowly: %1").arg(reason);
        SetCaption(reasons.isEmpty() ? QStringLiteral("Form1")
                                     : QStringLiteral("Form1 (%1)").arg(reasons.join(QStringLiteral("; "))));
    };
    connect(Table1, &TDataSet::StateChanged, this, title);
    connect(Table1, &TTable::TransportChanged, this, title);
    // A country or a city tells how many companies it holds.
    TreeView1->Items()->OnDescribe = [](const TTreeNode& node) {
        if (node.HasData())
            return QString();
        const int companies = node.DataCount();
        return companies == 1 ? tr("1 company") : tr("%1 companies").arg(companies);
    };
    // The find field waits, hidden, in the free space under the tree.
    m_findBar = new FindBar(*TreeView1, this);
    m_findBar->setGeometry(TreeView1->x(), TreeView1->geometry().bottom() + 5, 400, 22);
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, m_findBar, &FindBar::Open);

    m_follower = new TreeFollower(*this);
    connect(m_follower, &TreeFollower::Reloaded, this, &TForm1::TreeReloaded);
    // Undo and redo belong to the tree and the navigator: in a field being
    // typed in, the same keys are the field's own text undo.
    m_undo = new CustomerUndo(*Table1, *TreeView1, [this](const QString& text) { m_follower->ShowChangeNotice(text); },
                              this);
    const QList<QKeySequence> redoKeys = [] {
        QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Redo);
        for (const QKeySequence& key : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}) {
            if (!keys.contains(key))
                keys.append(key);
        }
        return keys;
    }();
    // A refused step is reported in the error box, as a refused post is.
    auto guarded = [this](std::function<void()> step) {
        return [this, step = std::move(step)] {
            try {
                step();
            } catch (...) {
                TApplication::HandleCurrentException(this);
            }
        };
    };
    for (QWidget* owner : {static_cast<QWidget*>(TreeView1), static_cast<QWidget*>(DBNavigator1)}) {
        const Qt::ShortcutContext context = owner == TreeView1 ? Qt::WidgetShortcut : Qt::WidgetWithChildrenShortcut;
        auto* undo = new QShortcut(owner);
        undo->setKeys(QKeySequence::Undo);
        undo->setContext(context);
        connect(undo, &QShortcut::activated, this, guarded([this] { m_undo->Undo(); }));
        auto* redo = new QShortcut(owner);
        redo->setKeys(redoKeys);
        redo->setContext(context);
        connect(redo, &QShortcut::activated, this, guarded([this] { m_undo->Redo(); }));
    }
    m_history = new CustomerHistory(*Table1, *TreeView1, *this,
                                    [this](const QString& text) { m_follower->ShowChangeNotice(text); }, this);
    auto* history = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), TreeView1);
    history->setContext(Qt::WidgetShortcut);
    connect(history, &QShortcut::activated, this, [this] {
        try {
            m_history->Show();
        } catch (...) {
            TApplication::HandleCurrentException(this);
        }
    });
    Table1->SetActive(true);
    // The tree is made of these: a table without one of them cannot be
    // shown, and is refused at start-up like a missing table.
    CustomerPath::Check(*Table1);

    OnCreate = [this](QObject* sender) { FormCreate(sender); };
    OnCloseQuery = [this](QObject* sender, bool& canClose) { FormCloseQuery(sender, canClose); };
    DoCreate();
}

TForm1::~TForm1()
{
    // The tree reports the loss of its selection while it is destroyed; the
    // handlers must not run on a half-destroyed form.
    TreeView1->OnChange = nullptr;
    TreeView1->Items()->OnDescribe = nullptr;
    OnCloseQuery = nullptr;
    Table1->BeforeEdit = Table1->BeforeDelete = Table1->AfterInsert = nullptr;
    Table1->AfterPost = Table1->AfterDelete = nullptr;
    Table1->OnExternalChanges = nullptr;
}

TStringList* TForm1::GetFieldList()
{
    FieldList.clear();
    FieldList.append(CustomerPath(*Table1).Current());
    return &FieldList;
}

void TForm1::SetBackgroundBuildThreshold(qint64 records)
{
    g_backgroundBuildThreshold = records;
}

qint64 TForm1::BackgroundBuildThreshold()
{
    return g_backgroundBuildThreshold;
}

// The tree holds every record's path, each level in caption order; a leaf
// shared by several records carries the bookmark of the first of them in
// Company order, whose ties go by key (see StartTreeRead). The tree is made
// in one piece once every record is read.
void TForm1::FormCreate(QObject*)
{
    FieldList.clear();
    try {
        Table1->SetIndexFieldNames(QString());
        StartTreeRead(*Table1);
        // The database's own figure where it keeps one: counting ten million
        // rows on a server would hold the window before it is shown.
        m_buildTotal = Table1->EstimatedRecordCount();
        // The path's fields are looked up once a turn, not once a record.
        auto readSome = [this](TreeLoader& loader, int budgetMs) {
            return AddRecords(loader, *Table1, CustomerPath(*Table1), budgetMs);
        };
        SlicedTreeRead::Steps steps;
        steps.turned = [this] { ShowProgress(); };
        steps.finished = [this] {
            try {
                FinishBuild();
            } catch (...) {
                AbandonBuild();
                TApplication::HandleCurrentException(this);
            }
        };
        steps.failed = [this] {
            AbandonBuild();
            TApplication::HandleCurrentException(this);
        };
        m_build = std::make_unique<SlicedTreeRead>(int(CustomerPath::FieldNames().size()), std::move(readSome),
                                                   std::move(steps), this);
        if (m_buildTotal > g_backgroundBuildThreshold) {
            DataSource1->SetEnabled(false);
            TreeView1->hide();
            ShowProgress();
            m_build->RunLater();
            return;
        }
        m_build->ReadAll();
    } catch (...) {
        // A tree of some of the customers is never shown as if it were all
        // of them: the error is reported and the tree stays empty, with the
        // editor off.
        AbandonBuild();
        throw;
    }
    FinishBuild();
}

void TForm1::FinishBuild()
{
    FieldList.clear();
    Table1->SetIndexFieldNames(QStringLiteral("Company"));
    const std::unique_ptr<SlicedTreeRead> build = std::move(m_build);
    {
        TTreeNodes::UpdateScope update(*TreeView1->Items());
        build->Loader().Build(*TreeView1->Items());
    }
    if (m_progress && m_progress->isVisible()) {
        m_progress->hide();
        TreeView1->show();
        if (isActiveWindow())
            TreeView1->setFocus(Qt::OtherFocusReason);
        DataSource1->SetEnabled(true);
    }
    // An empty table gives an empty tree: nothing to select, and the editor
    // stays on so that a first record can be inserted.
    if (TreeView1->Items()->Count() > 0)
        TreeView1->SetSelected(TreeView1->Items()->Item(2));
    emit TreeReady();
    m_follower->TreeBuilt();
}

void TForm1::AbandonBuild()
{
    const bool inBackground = m_progress && m_progress->isVisible();
    m_build.reset();
    FieldList.clear();
    // No tree, no editing: the editor would act on a record the tree does
    // not show.
    DataSource1->SetEnabled(false);
    try {
        Table1->SetIndexFieldNames(QStringLiteral("Company"));
    } catch (...) {
        // The table is in trouble already; the first error is the one shown.
    }
    if (inBackground) {
        m_progress->hide();
        TreeView1->show();
        emit TreeReady();
    }
}

void TForm1::ShowProgress()
{
    if (!m_progress) {
        m_progress = new QLabel(this);
        m_progress->setObjectName(QStringLiteral("BuildProgress"));
        m_progress->setAlignment(Qt::AlignCenter);
        m_progress->setWordWrap(true);
        m_progress->setFrameShape(QFrame::StyledPanel);
        m_progress->setBackgroundRole(QPalette::Base);
        m_progress->setAutoFillBackground(true);
        m_progress->setGeometry(TreeView1->geometry());
    }
    const QLocale locale;
    const qsizetype read = m_build->Loader().Count();
    // The total may be an estimate: it never shows less than was read.
    m_progress->setText(m_build->IsReading()
                            ? tr("Reading customers\n%1 of %2")
                                  .arg(locale.toString(read), locale.toString(std::max<qint64>(m_buildTotal, read)))
                            : tr("Sorting %1 customers").arg(locale.toString(read)));
    m_progress->show();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    TForm::closeEvent(event);
    // Closing stops a build that is still reading.
    if (event->isAccepted() && m_build) {
        m_build.reset();
        try {
            Table1->SetIndexFieldNames(QStringLiteral("Company"));
        } catch (...) {
            // Closing goes on; the table is closed with the window.
        }
    }
}

// Nothing typed is dropped unasked: a record with unsaved changes is saved,
// discarded or kept open for more editing, as the user answers. A post that
// is refused raises, and the window stays open on the edit.
void TForm1::FormCloseQuery(QObject*, bool& CanClose)
{
    const TDataSetState state = Table1->State();
    if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert)
        return;
    Table1->UpdateRecord();
    if (!Table1->Modified())
        return;
    MessageDialog::Options options;
    options.icon = QMessageBox::Question;
    options.buttons = QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
    options.defaultButton = QMessageBox::Save;
    options.escapeButton = QMessageBox::Cancel;
    options.owner = this;
    switch (MessageDialog::Show(QStringLiteral("Confirm"), QStringLiteral("Save changes to the record?"), options)) {
    case QMessageBox::Save:
        Table1->Post();
        break;
    case QMessageBox::Discard:
        Table1->Cancel();
        break;
    default:
        CanClose = false;
        break;
    }
}

void TForm1::TreeView1Change(QObject*, TTreeNode* Node)
{
    if (m_returningToShownRecord) {
        // The table could not leave its record (a refused post, a record it
        // cannot read): the editor stays on that record. With no record to go
        // back to (it was deleted) nothing is selected, and the editor is off
        // as for any empty selection.
        DataSource1->SetEnabled(Node ? Node->HasData() : Table1->IsEmpty());
        return;
    }
    // With no node at all the editor stays on only for an empty table, which
    // has no company to choose and must still take its first record.
    // Switching the editor off first hands what was typed to the record; text
    // the field refuses (a lone "-" for CustNo) keeps the editor on, and the
    // selection goes back to the record being edited, as for a refused post.
    try {
        DataSource1->SetEnabled(Node ? Node->HasData() : Table1->IsEmpty());
    } catch (...) {
        ReturnToShownRecord();
        throw;
    }
    if (!Node || !DataSource1->Enabled())
        return;

    // Going to the record may post the record being edited first; that post
    // rebuilds its path and selects its new leaf. The company the user chose
    // then becomes the selection again, so tree and editor agree.
    // Going to the record may delete Node (the posted record's old leaf):
    // from here on it is known only through chosen.
    const QPersistentModelIndex chosen(TreeView1->Items()->IndexOf(Node));
    const TBookmark bookmark = Node->Data();
    try {
        Table1->GotoBookmark(bookmark);
    } catch (...) {
        // The chosen leaf was the edited record's own old leaf, and the post
        // replaced it (with a new key, its bookmark finds nothing): the new
        // leaf is selected and the table is on that record. Nothing failed.
        if (!chosen.isValid() && Table1->State() == TDataSetState::dsBrowse)
            return;
        // A refused post keeps the table on the record being edited: the
        // selection goes back to it, so that nothing the user does next (a
        // delete above all) is aimed at the company the tree would show.
        ReturnToShownRecord();
        throw;
    }
    TTreeNode* chosenNode = TreeView1->Items()->NodeAt(chosen);
    if (!chosenNode)
        return;  // replaced by the post, whose new leaf is the selection
    if (TreeView1->Selected() != chosenNode) {
        TreeView1->SetSelected(chosenNode);
        return;
    }
    m_shownRecord = chosen;
}

void TForm1::ReturnToShownRecord()
{
    m_returningToShownRecord = true;
    TreeView1->SetSelected(m_shownRecord.isValid() ? TreeView1->Items()->NodeAt(m_shownRecord) : nullptr);
    m_returningToShownRecord = false;
}

void TForm1::Table1BeforeEdit(TDataSet*)
{
    GetShownPath();
}

void TForm1::Table1BeforeDelete(TDataSet*)
{
    GetShownPath();
}

// The leaf to take out after a post or delete is the one on show. Another
// user may have changed the record since its leaf was made; the record read
// now would then name a path the tree does not have, and the old leaf would
// stay behind beside the new one.
TStringList* TForm1::GetShownPath()
{
    TTreeNode* leaf = TreeView1->Selected();
    if (!leaf || !leaf->HasData() || leaf->Data() != Table1->GetBookmark())
        return GetFieldList();
    FieldList = PathOf(leaf);
    return &FieldList;
}

void TForm1::Table1AfterInsert(TDataSet*)
{
    FieldList.clear();
}

void TForm1::Table1AfterPost(TDataSet*)
{
    TTreeNodes::UpdateScope update(*TreeView1->Items());
    if (!FieldList.isEmpty())
        RemoveTreePath(TreeView1, FieldList, 0);
    const TBookmark bookmark = Table1->GetBookmark();
    GetFieldList();
    TTreeNode* node = AddTreePath(TreeView1, FieldList, bookmark, true);
    TreeView1->SetSelected(node);
    // The Post button keeps the focus: nothing else tells a screen reader.
    Announcer::Say(this, tr("Record saved"));
}

void TForm1::Table1AfterDelete(TDataSet*)
{
    RemoveTreePath(TreeView1, FieldList, 0);
}

void TForm1::ReloadTree()
{
    m_follower->Reload();
}

bool TForm1::IsReloading() const
{
    return m_follower->IsReloading();
}

QLabel* TForm1::ChangeNotice() const
{
    return m_follower->ChangeNotice();
}

void TForm1::SetChangeNoticeDuration(int ms)
{
    TreeFollower::SetChangeNoticeDuration(ms);
}
