#include "support/FormTestBase.h"

#include "app/TreeFunc.h"
#include "platform/gui/MessageDialog.h"
#include "platform/tree/CaptionOrder.h"
#include "support/TreeString.h"

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <gtest/gtest.h>

FormTestBase::FormTestBase()
{
    CaptionOrder::SetLocale(QLocale::c());
    MessageDialog::Reset();
}

void FormTestBase::CollectErrors()
{
    application.OnException = [this](QObject*, const Exception& e) { errors << e.Message(); };
}

FormTestBase::~FormTestBase()
{
    CloseForm();
    MessageDialog::Reset();
}

void FormTestBase::OpenForm(const QList<CustomerRow>& rows, const DatabaseFixtureOptions& options)
{
    // The old fixture must be gone before the new one is built: each saves the alias variable on
    // entry and restores it on exit, so overlapping lifetimes would restore the wrong value.
    CloseForm();
    db = std::make_unique<DatabaseFixture>(rows, options);
    form = std::make_unique<TForm1>();
}

void FormTestBase::ShowForm()
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    QApplication::processEvents();
}

void FormTestBase::CloseForm()
{
    form.reset();
    db.reset();
}

TTreeNode* FormTestBase::Node(const QStringList& path) const
{
    // A level not read yet is read on the way, as opening it would.
    TTreeNodes& items = *form->TreeView1->Items();
    TTreeNode* node = nullptr;
    for (const QString& caption : path) {
        items.ReadChildren(node);
        node = node ? node->FindChild(caption) : items.FindRoot(caption);
        if (!node)
            return nullptr;
    }
    return node;
}

TTreeNode* LeafOfRecord(TForm1& form, const QVariant& key)
{
    TTreeNodes& items = *form.TreeView1->Items();
    for (TTreeNode* node = items.GetFirstNode(); node; node = node->GetNext())
        items.ReadChildren(node);
    return items.FindData(key);
}

void FormTestBase::ReadWholeTree() const
{
    LeafOfRecord(*form, QVariant());
}

void FormTestBase::Select(const QStringList& path)
{
    form->TreeView1->SetSelected(Node(path));
}

QString FormTestBase::Selected() const
{
    return PathOf(form->TreeView1->Selected()).join(u'/');
}

QString FormTestBase::SelectedCaption() const
{
    const TTreeNode* selected = form->TreeView1->Selected();
    return selected ? selected->Text() : QStringLiteral("-");
}

QString FormTestBase::Tree() const
{
    ReadWholeTree();
    return TreeString(*form->TreeView1->Items());
}

QString FormTestBase::TableTree() const
{
    return TreeOfRows(db->Rows());
}
