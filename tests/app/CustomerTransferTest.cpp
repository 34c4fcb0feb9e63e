#include "app/CustomerExport.h"
#include "app/CustomerImport.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/TTable.h"
#include "platform/data/TableTestBase.h"

#include <QBuffer>
#include <QTest>

// Customers out of the table as CSV and back in, on every backend: the same
// bytes after a round trip, every kind of refused row reported by record and
// line with nothing written, a million rows, and a window's table seeing an
// import as any other user's change.

namespace {

const QString kTable = QStringLiteral("CUSTOMER.DB");
const QList<CustomerRow> kRows = {{1, "Alpha", "Paris", "France"}};

class CustomerTransferTest : public TableTest {
protected:
    QByteArray Export(const DatabaseFixture& db) const
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        CustomerExport::Write(db.Alias(), kTable, buffer);
        return buffer.data();
    }

    // The message of the Exception the import raises, or "" when it raises none.
    static QString ImportError(const DatabaseFixture& db, const QByteArray& csv)
    {
        // Refused rows do not raise anything and would give an empty text here; only faults that
        // stop the import as a whole are caught.
        try {
            CustomerImport::Read(db.Alias(), kTable, csv);
        } catch (const Exception& error) {
            return error.Message();
        }
        return {};
    }
};

TEST_P(CustomerTransferTest, shouldGiveBackTheSameBytesAfterExportAndImportIntoAnEmptyTable)
{
    // The values are those CSV can easily spoil: commas, quotes, a null beside an empty string,
    // blanks at the ends, a line break inside a field, and letters that take more bytes in UTF-8
    // than characters.
    const auto db = MakeDatabase({{3, "Gamma, Inc.", "Oslo", "Norway"},
                                  {1, "Say \"Hi\"", QString(), QStringLiteral("")},
                                  {2, "Zürich Åbo 東京", " Lead and trail ", "Two\r\nlines"},
                                  {4, "éééééééééééééééééééééééééééééé", "x", "y"}});
    // Street and Phone are not among the values given to MakeDatabase, so they are filled in
    // afterwards.
    db->Execute(Folded("UPDATE CUSTOMER SET Street = ?, Phone = ? WHERE CustNo = 2"), {"back\\slash\ttab", ""});
    const QList<CustomerRow> before = db->Rows();
    const QByteArray exported = Export(*db);
    // Customer 1 must come first although 3 was given first: the export orders its rows, without
    // which equal tables could give different bytes.
    ASSERT_TRUE(exported.startsWith(Folded("CustNo,Company,Street,City,PostalCode,Country,Phone\r\n1,").toUtf8()))
        << exported.toStdString();
    // Left in place, the old rows would clash with the imported ones as duplicates.
    db->Execute("DELETE FROM CUSTOMER");

    const CustomerImport::Result result = CustomerImport::Read(db->Alias(), kTable, exported);

    EXPECT_EQ(result.refusedCount, 0) << CustomerImport::RefusalText(result).toStdString();
    EXPECT_EQ(result.imported, 4);
    // Both the rows and the bytes are compared. A value the export itself spoils would be written
    // alike both times, and only the rows would show the loss.
    EXPECT_EQ(db->Rows(), before);
    EXPECT_EQ(Export(*db), exported);
}

// U+FEFF is a byte order mark only at the start of the file: anywhere else
// it is a character of the value and comes back from the table as it went in.
TEST_P(CustomerTransferTest, shouldKeepALeadingZeroWidthNoBreakSpaceInEveryFieldButTheFilesFirst)
{
    const auto db = MakeDatabase({});
    const QByteArray csv = "\xEF\xBB\xBF" "CustNo,Company,City,Country\r\n"
                           "1,\xEF\xBB\xBF" "Alpha,\xEF\xBB\xBF" "Paris,\"\xEF\xBB\xBF" "France\"\r\n";

    const CustomerImport::Result result = CustomerImport::Read(db->Alias(), kTable, csv);

    ASSERT_EQ(result.refusedCount, 0) << CustomerImport::RefusalText(result).toStdString();
    const QString bom(QChar(0xFEFF));
    EXPECT_EQ(db->Rows(), (QList<CustomerRow>{{1, bom + "Alpha", bom + "Paris", bom + "France"}}));
    const QByteArray exported = Export(*db);
    EXPECT_TRUE(exported.endsWith("1,\"\xEF\xBB\xBF" "Alpha\",,\"\xEF\xBB\xBF" "Paris\",,\"\xEF\xBB\xBF" "France\",\r\n"))
        << exported.toStdString();
    db->Execute("DELETE FROM CUSTOMER");
    ASSERT_EQ(CustomerImport::Read(db->Alias(), kTable, exported).refusedCount, 0);
    EXPECT_EQ(db->Rows(), (QList<CustomerRow>{{1, bom + "Alpha", bom + "Paris", bom + "France"}}));
}

TEST_P(CustomerTransferTest, shouldMatchHeaderNamesIgnoringCaseAndTakeAByteOrderMarkAndCrlf)
{
    const auto db = MakeDatabase(kRows);

    // The literal is split after the byte order mark because a hex escape takes in every hex digit
    // that follows, and the c of country is one. The columns stand in another order than the
    // table's, so the values must be placed by name.
    const CustomerImport::Result result =
        CustomerImport::Read(db->Alias(), kTable, "\xEF\xBB\xBF" "country,CITY,cOmPaNy,custno\r\nSpain,Madrid,Beta,2\r\n");

    EXPECT_EQ(result.refusedCount, 0) << CustomerImport::RefusalText(result).toStdString();
    EXPECT_EQ(db->Rows(), (QList<CustomerRow>{kRows.first(), {2, "Beta", "Madrid", "Spain"}}));
}

struct RefusedCase {
    const char* name;
    QByteArray rows;  // after the header CustNo,Company,City,Country (record 1) and a good row (record 2)
    qint64 record;
    qint64 line;
    const char* reason;  // the start of it
};

const RefusedCase kRefusedCases[] = {
    {"duplicateCustNoInTheFile", "10,A,X,Y\n10,B,X,Y\n", 4, 4, "duplicate CustNo 10 (as on record 3, line 3)"},
    {"duplicateCustNoOfTheTable", "1,Zed,X,Y\n", 3, 3, "duplicate CustNo 1 (already in the table)"},
    {"duplicatePlaceInTheFile", "10,A,Rome,Italy\n11,A,Rome,Italy\n", 4, 4,
     "duplicate Country/City/Company 'Italy/Rome/A' (as on record 3, line 3)"},
    {"duplicatePlaceOfTheTable", "10,Alpha,Paris,France\n", 3, 3,
     "duplicate Country/City/Company 'France/Paris/Alpha' (already in the table)"},
    {"valueTooLong", "10," + QByteArray(31, 'c') + ",X,Y\n", 3, 3, "Company is 31 characters long; the column holds 30"},
    {"notANumber", "1O,A,X,Y\n", 3, 3, "CustNo '1O' is not a whole number"},
    {"fraction", "10.5,A,X,Y\n", 3, 3, "CustNo '10.5' is not a whole number"},
    {"numberTooLarge", "99999999999999999999,A,X,Y\n", 3, 3,
     "CustNo '99999999999999999999' is outside the range the column holds"},
    {"invalidUtf8", "10,Caf\xE9,X,Y\n", 3, 3, "Company is not valid UTF-8"},
    {"requiredValueMissing", "10,,X,Y\n", 3, 3, "no Company, which the table requires"},
    {"fieldsUnlikeTheHeader", "10,A,X\n", 3, 3, "3 fields where the header names 4"},
    {"misplacedQuote", "10,A \"B\",X,Y\n", 3, 3, "a quote inside a field that does not start with one"},
    {"nulInAValue", QByteArray("10,A\0B,X,Y\n", 11), 3, 3, "a NUL character"},
    {"nulInAQuotedValue", QByteArray("10,\"A\0B\",X,Y\n", 13), 3, 3, "a NUL character"},
    {"terminalControlsShownEscaped", "1\x1b]0;owned\x07\x9b,A,X,Y\n", 3, 3, "CustNo '1\\x1b]0;owned\\x07\\x9b' is not a whole number"},
    {"c1ControlShownEscaped", "10,\xC2\x9B" "31m,X,Y\n11,\xC2\x9B" "31m,X,Y\n", 4, 4,
     "duplicate Country/City/Company 'Y/X/\\u009b31m' (as on record 3, line 3)"},
    {"bareCarriageReturnEndsTheRecord", "10,A,X,Y\rB\n", 4, 4, "1 fields where the header names 4"},
    // A cell holding a line break, as a spreadsheet writes one: the record
    // after it starts a line further down, and so does every later one.
    {"afterAQuotedLineBreak", "10,\"Two\r\nlines\",X,Y\nx,B,X,Y\n", 4, 5, "CustNo 'x' is not a whole number"},
    {"repeatOfARecordAfterAQuotedLineBreak", "10,\"Two\nlines\",X,Y\n\"11\",\"B\nC\nD\",X,Y\n11,E,X,Y\n", 5, 8,
     "duplicate CustNo 11 (as on record 4, line 5)"},
    {"repeatOfARecordBeforeAQuotedLineBreak", "10,A,X,Y\n11,\"Two\nlines\",X,Y\n10,E,X,Y\n", 5, 6,
     "duplicate CustNo 10 (as on record 3, line 3)"},
};

// A fixture of its own puts the refusal tests in a separate suite, which therefore needs its own
// instantiation at the end.
class RefusedRowTest : public CustomerTransferTest {};

TEST_P(RefusedRowTest, shouldReportEveryKindOfRefusedRowByRecordAndLineAndWriteNothing)
{
    const auto db = MakeDatabase(kRows);
    for (const RefusedCase& c : kRefusedCases) {
        SCOPED_TRACE(c.name);

        const CustomerImport::Result result = CustomerImport::Read(
            db->Alias(), kTable, "CustNo,Company,City,Country\n20,Good,Town,Land\n" + c.rows);

        ASSERT_EQ(result.refusedCount, 1) << CustomerImport::RefusalText(result).toStdString();
        EXPECT_EQ(result.refused.first().record, c.record);
        EXPECT_EQ(result.refused.first().line, c.line);
        // A range's bounds are the engine's.
        EXPECT_TRUE(result.refused.first().reason.startsWith(Folded(c.reason))) << result.refused.first().reason.toStdString();
        EXPECT_EQ(result.imported, 0);
        EXPECT_EQ(db->Rows(), kRows);
        // Only text that is not UTF-8 says what the file may be instead; a
        // NUL in a UTF-8 file is no sign of another encoding.
        EXPECT_EQ(result.encodingHint.isEmpty(), QByteArrayView(c.rows).isValidUtf8()) << result.encodingHint.toStdString();
    }
}

TEST_P(RefusedRowTest, shouldListTheFirstTwentyRefusedLinesAndCountTheRest)
{
    const auto db = MakeDatabase(kRows);
    QByteArray csv = "CustNo,Company\n";
    for (int i = 0; i < 25; ++i)
        csv += "x,A\n";

    const CustomerImport::Result result = CustomerImport::Read(db->Alias(), kTable, csv);

    EXPECT_EQ(result.refusedCount, 25);
    ASSERT_EQ(result.refused.size(), CustomerImport::kListedRefusals);
    EXPECT_EQ(result.refused.last().line, 21);
    EXPECT_TRUE(CustomerImport::RefusalText(result).endsWith("  record 21 (line 21): " + Folded("CustNo 'x' is not a whole number")
                                                             + "\n  and 5 more\n"))
        << CustomerImport::RefusalText(result).toStdString();
    EXPECT_EQ(db->Rows(), kRows);
}

TEST_P(RefusedRowTest, shouldRefuseAHeaderTheTableDoesNotFitNamingWhatIsWrong)
{
    const auto db = MakeDatabase(kRows);
    const struct {
        const char* name;
        QByteArray csv;
        const char* error;
    } cases[] = {
        {"unknown columns", "CustNo,Company,Region,Fax\n2,B,C,D\n", "has no columns 'Region', 'Fax'"},
        {"terminal controls in a name", "CustNo,Co\x1b[2J\x1b]0;x\x07\n", "has no column 'Co\\x1b[2J\\x1b]0;x\\x07'"},
        {"no key", "Company,City\nB,C\n", "The header names no CustNo"},
        {"a column twice", "CustNo,Company,company\n2,B,C\n", "names the column Company twice"},
        {"empty file", "", "The file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ImportError(*db, c.csv).contains(Folded(c.error))) << ImportError(*db, c.csv).toStdString();
        EXPECT_EQ(db->Rows(), kRows);
    }
}

// A million customers in one transaction, and out again byte for byte.
TEST_P(CustomerTransferTest, shouldImportAndExportAMillionCustomers)
{
    constexpr int kCount = 1000000;
    const auto db = MakeDatabase({});
    QByteArray csv = Folded("CustNo,Company,Street,City,PostalCode,Country,Phone\r\n").toUtf8();
    // The longest row takes 69 bytes, so 80 for each avoids growing the array again and again
    // while it is filled.
    csv.reserve(kCount * 80);
    for (int i = 1; i <= kCount; ++i) {
        // Each row has to be written exactly as the export writes it: quotes around the street for
        // its comma, nothing for PostalCode, and a quoted empty Phone. City and Land repeat, but
        // the number in Company keeps each place unique.
        csv += QByteArray::number(i) + ",Company " + QByteArray::number(i) + ",\"" + QByteArray::number(i)
            + " Main St, Unit 2\",City " + QByteArray::number(i % 1000) + ",," + "Land " + QByteArray::number(i % 50)
            + ",\"\"\r\n";
    }

    const CustomerImport::Result result = CustomerImport::Read(db->Alias(), kTable, csv);

    EXPECT_EQ(result.refusedCount, 0) << CustomerImport::RefusalText(result).toStdString();
    EXPECT_EQ(result.imported, kCount);
    EXPECT_EQ(db->Scalar("SELECT count(*) FROM CUSTOMER").toLongLong(), kCount);
    // A plain comparison rather than EXPECT_EQ, which would print both files, tens of megabytes
    // each, on a failure.
    EXPECT_TRUE(Export(*db) == csv);
}

// The change log's triggers see the import's rows: a following table reports
// them as inserted, as any other user's.
TEST_P(CustomerTransferTest, shouldReachAFollowingTableThroughTheChangeLog)
{
    const auto db = MakeDatabase(kRows);
    // The log must be installed before the import, as its triggers record only changes made after
    // they exist.
    ChangeLog::Install(db->Alias(), kTable);
    TTable table;
    table.SetDatabaseName(db->Alias());
    table.SetTableName(kTable);
    table.SetFollowChanges(true);
    QStringList inserted;
    // Changes may arrive in several batches, so the keys are gathered over all calls.
    table.OnExternalChanges = [&](TTable*, const TTableChanges& changes) {
        for (const TRecordChange& change : changes.records) {
            if (change.kind == TRecordChangeKind::Inserted)
                inserted << change.key.toString();
        }
    };
    table.Open();
    QCoreApplication::processEvents();

    const CustomerImport::Result result =
        CustomerImport::Read(db->Alias(), kTable, "CustNo,Company,City,Country\n2,Beta,Oslo,Norway\n3,Gamma,Oslo,Norway\n");

    ASSERT_EQ(result.imported, 2);
    // Each round asks for changes and then lets events run, for up to 20 seconds. Waiting for at
    // least two rather than exactly two lets a surplus key end the wait and show up in the
    // comparison.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        table.CheckForChanges();
        return inserted.size() >= 2;
    }, 20000));
    // Sorted because the order in which the changes are reported is not what is tested.
    inserted.sort();
    EXPECT_EQ(inserted, (QStringList{"2", "3"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, CustomerTransferTest, AllBackends(), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, RefusedRowTest, AllBackends(), BackendName);

} // namespace
