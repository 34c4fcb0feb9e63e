#include "app/Unit1.h"

#include "app/TreeFunc.h"
#include "platform/application/TApplication.h"

#include <QPersistentModelIndex>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent)
    : QWidget(parent)
    , TreeView1(new TTreeView(this))
    , Table1(new TTable(this))
    , DataSource1(new TDataSource(this))
{
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->SetHideSelection(false);
    TreeView1->SetIndent(19);
    TreeView1->SetReadOnly(true);
    TreeView1->OnChange = [this](QObject* sender, TTreeNode* node) { TreeView1Change(sender, node); };

    Table1->setObjectName(QStringLiteral("Table1"));
    Table1->SetDatabaseName(QStringLiteral("DBDEMOS"));
    Table1->SetTableName(QStringLiteral("CUSTOMER.DB"));
    Table1->SetIndexFieldNames(QStringLiteral("Company"));
    Table1->BeforeEdit = [this](TDataSet* ds) { Table1BeforeEdit(ds); };
    Table1->BeforeDelete = [this](TDataSet* ds) { Table1BeforeDelete(ds); };
    Table1->AfterInsert = [this](TDataSet* ds) { Table1AfterInsert(ds); };
    Table1->AfterPost = [this](TDataSet* ds) { Table1AfterPost(ds); };
    Table1->AfterDelete = [this](TDataSet* ds) { Table1AfterDelete(ds); };

    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DataSource1->SetDataSet(Table1);
    DataSource1->SetAutoEdit(false);

    Table1->SetActive(true);

    try {
        FormCreate(this);
    } catch (...) {
        if (Application)
            Application->HandleException(this);
    }
}

TForm1::~TForm1()
{
    // The tree reports the loss of its selection while it is destroyed; the
    // handlers must not run on a half-destroyed form.
    TreeView1->OnChange = nullptr;
    Table1->BeforeEdit = Table1->BeforeDelete = Table1->AfterInsert = nullptr;
    Table1->AfterPost = Table1->AfterDelete = nullptr;
}

TStringList* TForm1::GetFieldList()
{
    FieldList.clear();
    FieldList.append(Table1->FieldByName(QStringLiteral("Country"))->AsString());
    FieldList.append(Table1->FieldByName(QStringLiteral("city"))->AsString());
    FieldList.append(Table1->FieldByName(QStringLiteral("Company"))->AsString());
    return &FieldList;
}

void TForm1::FormCreate(QObject*)
{
    FieldList.clear();
    {
        TTreeNodes::UpdateScope update(*TreeView1->Items());
        Table1->First();
        while (!Table1->Eof()) {
            const TBookmark bookmark = Table1->GetBookmark();
            GetFieldList();
            AddTreePath(TreeView1, FieldList, bookmark, false);
            Table1->Next();
        }
        FieldList.clear();
        TreeView1->Items()->AlphaSort(true);
    }
    // An empty table gives an empty tree: nothing to select, and the editor
    // stays on so that a first record can be inserted.
    if (TreeView1->Items()->Count() > 0)
        TreeView1->SetSelected(TreeView1->Items()->Item(2));
}

void TForm1::TreeView1Change(QObject*, TTreeNode* Node)
{
    // With no node at all the editor stays on only for an empty table, which
    // has no company to choose and must still take its first record.
    DataSource1->SetEnabled(Node ? Node->HasData() : Table1->IsEmpty());
    if (!Node || !DataSource1->Enabled())
        return;

    // Going to the record may post the record being edited first; that post
    // rebuilds its path and selects its new leaf. The company the user chose
    // then becomes the selection again, so tree and editor agree.
    const QPersistentModelIndex chosen(TreeView1->Items()->IndexOf(Node));
    Table1->GotoBookmark(Node->Data());
    if (TreeView1->Selected() != Node && chosen.isValid())
        TreeView1->SetSelected(TreeView1->Items()->NodeAt(chosen));
}

void TForm1::Table1BeforeEdit(TDataSet*)
{
    GetFieldList();
}

void TForm1::Table1BeforeDelete(TDataSet*)
{
    GetFieldList();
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
}

void TForm1::Table1AfterDelete(TDataSet*)
{
    RemoveTreePath(TreeView1, FieldList, 0);
}
