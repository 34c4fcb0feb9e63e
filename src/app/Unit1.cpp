#include "app/Unit1.h"

#include "app/CustomerPath.h"
#include "app/CustomerHistory.h"
#include "app/CustomerUndo.h"
#include "app/FindBar.h"
#include "app/IndexedFind.h"
#include "app/NoticeLabel.h"
#include "app/OnDemandTree.h"
#include "app/RecordLeafSync.h"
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
#include <QShortcut>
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
        if (!m_wholeTreeReason.isEmpty())
            reasons << m_wholeTreeReason;
        SetCaption(reasons.isEmpty() ? QStringLiteral("Form1")
                                     : QStringLiteral("Form1 (%1)").arg(reasons.join(QStringLiteral("; "))));
    };
    connect(Table1, &TDataSet::StateChanged, this, title);
    connect(Table1, &TTable::TransportChanged, this, title);
    // A country or a city tells how many companies it holds.
    TreeView1->Items()->OnDescribe = [this](const TTreeNode& node) {
        if (m_onDemand)
            return m_onDemand->Describe(node);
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

    // The notice of other users' changes: under the navigator, as wide as
    // the editor column.
    m_notice = new NoticeLabel(this);
    const QRect navigator = DBNavigator1->geometry();
    m_notice->setGeometry(navigator.left(), navigator.bottom() + 6, std::max(navigator.width(), 240), 34);
    m_sync = new RecordLeafSync(*TreeView1, *Table1, *DataSource1, *m_notice, this);
    m_follower = new TreeFollower(*Table1, *m_sync, *this, [this] { return IsBuilding(); });
    connect(m_follower, &TreeFollower::Reloaded, this, &TForm1::TreeReloaded);
    const auto tell = [this](const QString& text) { m_notice->Show(text); };
    // Undo and redo belong to the tree and the navigator: in a field being
    // typed in, the same keys are the field's own text undo.
    m_undo = new CustomerUndo(*Table1, *m_sync, tell, this);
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
    auto* reload = new QShortcut(QKeySequence(Qt::Key_F5), this);
    reload->setContext(Qt::WindowShortcut);
    connect(reload, &QShortcut::activated, this, guarded([this] { ReloadTree(); }));
    m_history = new CustomerHistory(*Table1, *m_sync, *this, tell, this);
    auto* history = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), TreeView1);
    history->setContext(Qt::WidgetShortcut);
    connect(history, &QShortcut::activated, this, [this] {
        try {
            m_history->Show(TreeView1->Selected());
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
    title();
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
        // A table too large to hold whole is read a level at a time.
        m_onDemand = OnDemandTree::For(*Table1, *TreeView1->Items(), m_wholeTreeReason, this);
        m_sync->SetOnDemand(m_onDemand.get());
        if (m_onDemand) {
            TTreeNode* first = nullptr;
            {
                TTreeNodes::UpdateScope update(*TreeView1->Items());
                first = m_onDemand->Open();
            }
            if (first)
                TreeView1->SetSelected(first);
            // The tree holds only what was opened: the find runs in the
            // database, through its find index.
            m_findBar->UseIndexedFind([this] {
                IndexedFind::Hooks hooks;
                hooks.select = [this](TTreeNode* node) { TreeView1->SetSelected(node); };
                hooks.readChildren = [this](TTreeNode* node) { TreeView1->Items()->ReadChildren(node); };
                auto find = std::make_unique<IndexedFind>(*TreeView1->Items(), std::move(hooks), Table1->DatabaseName(),
                                                          Table1->TableName());
                connect(m_onDemand.get(), &OnDemandTree::TableChanged, find.get(), &IndexedFind::TableChanged);
                return find;
            });
            emit TreeReady();
            m_follower->TreeBuilt();
            return;
        }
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
        if (m_onDemand)
            TreeView1->Items()->Clear();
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

// The editor is on for a company and off for a country or a city; a
// company's record is made current (RecordLeafSync::GoToRecordOf).
void TForm1::TreeView1Change(QObject*, TTreeNode* Node)
{
    // With no node at all the editor stays on only for an empty table, which
    // has no company to choose and must still take its first record.
    // Switching the editor off first hands what was typed to the record; text
    // the field refuses (a lone "-" for CustNo) keeps the editor on, and the
    // selection goes back to the record being edited, as for a refused post.
    try {
        DataSource1->SetEnabled(Node ? Node->HasData() : Table1->IsEmpty());
    } catch (...) {
        m_sync->ReturnToShownRecord();
        throw;
    }
    if (Node && DataSource1->Enabled())
        m_sync->GoToRecordOf(Node);
}

void TForm1::Table1BeforeEdit(TDataSet*)
{
    GetShownPath();
}

void TForm1::Table1BeforeDelete(TDataSet*)
{
    GetShownPath();
}

// The leaf to take out after a post or delete is the one on show: were the
// record changed by another user since, the old leaf would otherwise stay
// behind beside the new one.
TStringList* TForm1::GetShownPath()
{
    std::optional<TStringList> shown = m_sync->ShownPath();
    if (!shown)
        return GetFieldList();
    FieldList = std::move(*shown);
    return &FieldList;
}

void TForm1::Table1AfterInsert(TDataSet*)
{
    FieldList.clear();
}

void TForm1::Table1AfterPost(TDataSet*)
{
    TTreeNodes::UpdateScope update(*TreeView1->Items());
    const TStringList from = FieldList;  // the counts follow the record
    if (!FieldList.isEmpty())
        RemoveTreePath(TreeView1, FieldList, 0);
    const TBookmark bookmark = Table1->GetBookmark();
    GetFieldList();
    if (m_onDemand)
        m_onDemand->Moved(from, FieldList);
    TTreeNode* node = AddTreePath(TreeView1, FieldList, bookmark, true);
    // Selecting the leaf shows its record: the table is on it already when
    // the leaf is the one just made, and goes to it otherwise (a leaf that
    // carries another record of the same path).
    m_sync->Select(node);
    // The Post button keeps the focus: nothing else tells a screen reader.
    Announcer::Say(this, tr("Record saved"));
}

void TForm1::Table1AfterDelete(TDataSet*)
{
    RemoveTreePath(TreeView1, FieldList, 0);
    if (m_onDemand)
        m_onDemand->Moved(FieldList, {});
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
    return m_notice;
}

void TForm1::SetChangeNoticeDuration(int ms)
{
    NoticeLabel::SetDuration(ms);
}
