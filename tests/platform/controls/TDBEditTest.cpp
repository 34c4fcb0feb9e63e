/*
 * Drives the four edits with key presses and checks when they accept typing, what they show and
 * what reaches the database. Typing counts only while the table is editing or inserting, which a
 * navigator click or the data source's AutoEdit brings about, and the typed text is stored when
 * the record is posted. The tests compare the edits' texts with the table's state, the recorded
 * events and the stored rows, so that a change visible in only one of these places is noticed.
 */
#include "RecordEditorFixture.h"

#include "platform/data/TField.h"

#include <QSignalSpy>

using RecordEditor = RecordEditorFixture;

TEST_F(RecordEditor, ShowsTheCurrentRecordAndFollowsIt)
{
    Open();
    EXPECT_EQ(Texts(), (QStringList { "1", "Alpha", "Paris", "France" }));

    // Bookmark 3 leads to the record whose CustNo is 3.
    table->GotoBookmark(3);
    EXPECT_EQ(Texts(), (QStringList { "3", "Gamma", "Madrid", "Spain" }));
}

TEST_F(RecordEditor, TypingBeforeEditOrInsertChangesNothing)
{
    Open();
    // Replacing a selection, deleting backwards and plain typing are each tried, as each changes a
    // line edit in its own way.
    Retype(company, "Omega");
    QTest::keyClick(city, Qt::Key_Backspace);
    QTest::keyClicks(custNo, "9");

    EXPECT_EQ(Texts(), (QStringList { "1", "Alpha", "Paris", "France" }));
    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(db->Rows(), ThreeCustomers());
}

TEST_F(RecordEditor, WithTheDataSourceOffEditsAreBlankAndRefuseTyping)
{
    Open();
    source->SetEnabled(false);
    EXPECT_EQ(Texts(), (QStringList { "", "", "", "" }));
    for (TDBEdit* edit : { custNo, company, city, country })
        EXPECT_TRUE(edit->isReadOnly());
    QTest::keyClicks(company, "typed");
    EXPECT_EQ(company->text(), "");

    source->SetEnabled(true);
    EXPECT_EQ(Texts(), (QStringList { "1", "Alpha", "Paris", "France" }));
}

TEST_F(RecordEditor, WhatWasTypedIsPosted)
{
    Open();
    Click(nbEdit);
    EXPECT_FALSE(city->isReadOnly());
    Retype(city, "Nice");
    // The key changes as well, so the post has to replace record 1 and not add a second one. Rows
    // come back in CustNo order, which moves the changed record from first to last.
    Retype(custNo, "10");
    Click(nbPost);

    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(events, (QStringList { "BeforeEdit", "AfterPost" }));
    EXPECT_EQ(db->Rows(),
        (QList<CustomerRow> { { 2, "Beta", "Lyon", "France" }, { 3, "Gamma", "Madrid", "Spain" },
            { 10, "Alpha", "Nice", "France" } }));
    EXPECT_EQ(Texts(), (QStringList { "10", "Alpha", "Nice", "France" }));
    EXPECT_TRUE(city->isReadOnly());
}

TEST_F(RecordEditor, WhatWasTypedIsPostedWhenTheTableMovesWhileEditing)
{
    Open();
    Click(nbEdit);
    Retype(city, "Nice");
    // No Post click here: moving to another record is what posts the pending edit.
    table->GotoBookmark(3);

    EXPECT_EQ(events, (QStringList { "BeforeEdit", "AfterPost" }));
    EXPECT_EQ(db->Rows()[0], (CustomerRow { 1, "Alpha", "Nice", "France" }));
    EXPECT_EQ(Texts(), (QStringList { "3", "Gamma", "Madrid", "Spain" }));
}

TEST_F(RecordEditor, InsertStartsBlankAndPostsWhatWasTyped)
{
    Open();
    Click(nbInsert);
    EXPECT_EQ(Texts(), (QStringList { "", "", "", "" }));
    QTest::keyClicks(custNo, "7");
    QTest::keyClicks(company, "Delta");
    QTest::keyClicks(city, "Porto");
    QTest::keyClicks(country, "Portugal");
    Click(nbPost);

    EXPECT_EQ(events, (QStringList { "AfterInsert", "AfterPost" }));
    EXPECT_TRUE(db->Rows().contains(CustomerRow { 7, "Delta", "Porto", "Portugal" }));
}

TEST_F(RecordEditor, EscapeThrowsTheTypingAwayAndSelectsTheValue)
{
    Open();
    Click(nbEdit);
    company->setFocus();
    QTest::keyClicks(company, "zzz");
    EXPECT_EQ(company->text(), "Alphazzz");

    QTest::keyClick(company, Qt::Key_Escape);
    EXPECT_EQ(company->text(), "Alpha");
    EXPECT_EQ(company->selectedText(), "Alpha");
    EXPECT_FALSE(company->Modified());

    // Posting after Escape stores the old rows, which shows that the discarded text did not linger
    // in the field.
    Click(nbPost);
    EXPECT_EQ(db->Rows(), ThreeCustomers());
}

TEST_F(RecordEditor, ACharacterTheFieldRefusesIsNotInserted)
{
    Open();
    Click(nbEdit);
    // Of the typed characters 1, a and 2 only the letter is refused, so the stored "1" grows to
    // "112" and the signal comes once.
    QSignalSpy refused(custNo, &TDBEdit::CharRefused);
    custNo->setFocus();
    QTest::keyClick(custNo, Qt::Key_End);
    QTest::keyClicks(custNo, "1a2");

    EXPECT_EQ(custNo->text(), "112");
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.front().front().value<QChar>(), QChar('a'));

    // One refused character rejects the whole insertion: the 9 is not taken either.
    custNo->insert("9x");  // as a paste does
    EXPECT_EQ(custNo->text(), "112");
    // Any character suits a text field.
    QTest::keyClicks(company, "!");
    // Sent as a key event carrying its text, because keyClicks handles only characters that have a
    // plain key.
    QTest::sendKeyEvent(QTest::Click, company, Qt::Key_unknown, QStringLiteral("é"), Qt::NoModifier);
    EXPECT_EQ(company->text(), "Alpha!é");
    // Nor does any field take a NUL, typed or pasted: it cannot be stored as text.
    company->insert(QStringLiteral("x") + QChar(0) + QStringLiteral("y"));
    QTest::sendKeyEvent(QTest::Click, company, Qt::Key_unknown, QString(QChar(0)), Qt::NoModifier);
    EXPECT_EQ(company->text(), "Alpha!é");
}

TEST_F(RecordEditor, AStoredValueWithRefusedCharactersCanBeCorrectedKeyByKey)
{
    DatabaseFixtureOptions options;
    // The key is declared INT and not INTEGER on purpose. SQLite makes an INTEGER PRIMARY KEY the
    // row id, which takes integers only, whereas an INT column can hold the text stored below.
    options.ddl = "CREATE TABLE CUSTOMER(CustNo INT PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                  "City VARCHAR(20), Country VARCHAR(20))";
    Open({ { 1, "Alpha", "Paris", "France" } }, options);
    db->Execute("UPDATE CUSTOMER SET CustNo = 'x12'");  // text in an integer column
    // The table is reopened to read the row that was changed behind its back.
    table->Close();
    table->Open();
    ASSERT_EQ(custNo->text(), "x12");

    Click(nbEdit);
    custNo->setFocus();
    QTest::keyClick(custNo, Qt::Key_End);
    QTest::keyClick(custNo, Qt::Key_Backspace);
    EXPECT_EQ(custNo->text(), "x1") << "editing around the stored character works";
    QTest::keyClicks(custNo, "y");
    EXPECT_EQ(custNo->text(), "x1") << "a new refused character is still refused";
    QTest::keyClick(custNo, Qt::Key_Home);
    QTest::keyClick(custNo, Qt::Key_Delete);
    EXPECT_EQ(custNo->text(), "1");
}

TEST_F(RecordEditor, TextRefusedByTheFieldKeepsTheEditForACorrection)
{
    Open();
    Click(nbEdit);
    // A minus sign may begin a number, so it passes as a keystroke; alone it is no integer and is
    // refused when posted.
    Retype(custNo, "-");
    MessageDialog::QueueAnswer(QMessageBox::Ok);
    Click(nbPost);

    ASSERT_EQ(MessageDialog::Shown().size(), 1);
    EXPECT_EQ(MessageDialog::Shown()[0].icon, QMessageBox::Critical);
    // The failed post leaves the table editing and the text in place, so the same edit can be
    // corrected and posted again.
    EXPECT_EQ(table->State(), TDataSetState::dsEdit);
    EXPECT_EQ(custNo->text(), "-");

    Retype(custNo, "11");
    Click(nbPost);
    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(db->Rows().back(), (CustomerRow { 11, "Alpha", "Paris", "France" }));
}

TEST_F(RecordEditor, MaximumLengthIsTheTextFieldsSize)
{
    Open();
    EXPECT_EQ(company->maxLength(), table->FieldByName("Company")->Size());
    EXPECT_EQ(company->maxLength(), 30);
    EXPECT_EQ(city->maxLength(), 20);
    // 32767 is QLineEdit's own default limit.
    EXPECT_EQ(custNo->maxLength(), 32767) << "an integer field has no text size";

    Click(nbEdit);
    // Of 25 typed characters the first 20 fit.
    Retype(city, QString(25, 'x'));
    EXPECT_EQ(city->text(), QString(20, 'x'));
}

TEST_F(RecordEditor, AStoredValueLongerThanTheSizeIsShownWholeAndKept)
{
    // Six characters more than the field's size of 20, which SQLite stores all the same because it
    // does not enforce VARCHAR lengths. A plain QLineEdit would cut the text at its maximum
    // length, and a post could then shorten the stored value.
    const QString longCity = QString(26, 'L');
    Open({ { 1, "Alpha", longCity, "France" } });
    EXPECT_EQ(city->text(), longCity);

    Click(nbEdit);
    Retype(company, "Alpine");
    Click(nbPost);
    EXPECT_EQ(db->Rows().front(), (CustomerRow { 1, "Alpine", longCity, "France" }));
}

TEST_F(RecordEditor, WithAutoEditTypingStartsEditing)
{
    Open();
    source->SetAutoEdit(true);

    company->setFocus();
    QTest::keyClick(company, Qt::Key_End);
    // The key that starts the edit must itself arrive in the text: "Alpha" becomes "Alphas".
    QTest::keyClicks(company, "s");
    EXPECT_EQ(table->State(), TDataSetState::dsEdit);
    EXPECT_EQ(events, QStringList { "BeforeEdit" });
    EXPECT_EQ(company->text(), "Alphas");
}

TEST_F(RecordEditor, WithAutoEditTypingIntoAnEmptyTableInsertsAndKeepsTheCharacter)
{
    Open({});
    source->SetAutoEdit(true);

    // With no record to edit, typing starts an insert. That blanks the edits, yet the character
    // that caused it has to survive.
    QTest::keyClicks(company, "N");
    EXPECT_EQ(table->State(), TDataSetState::dsInsert);
    EXPECT_EQ(company->text(), "N");
}
