#pragma once

#include "platform/application/TStringList.h"
#include "platform/data/TDataSource.h"
#include "platform/data/TTable.h"
#include "platform/tree/TTreeView.h"

#include <QWidget>

// The main window: the customer table as a tree of countries, cities and
// companies beside a record editor, kept in step through the handlers below.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Creates the components, opens Table1 (an error there escapes: the form
    // is not created) and runs FormCreate (its errors go to the error box).
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    TTreeView* TreeView1;
    TTable* Table1;
    TDataSource* DataSource1;

    // The current record's path: Country, City, Company.
    TStringList* GetFieldList();

    void FormCreate(QObject* Sender);
    void TreeView1Change(QObject* Sender, TTreeNode* Node);
    void Table1BeforeEdit(TDataSet* DataSet);
    void Table1BeforeDelete(TDataSet* DataSet);
    void Table1AfterInsert(TDataSet* DataSet);
    void Table1AfterPost(TDataSet* DataSet);
    void Table1AfterDelete(TDataSet* DataSet);

    // The path remembered between a before-edit or before-delete event and
    // the post or delete that follows it.
    TStringList FieldList;
};

extern TForm1* Form1;
