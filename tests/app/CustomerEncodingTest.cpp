#include "app/CustomerExport.h"
#include "app/CustomerImport.h"
#include "platform/data/TableTestBase.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

// Files as spreadsheets save and open them, on every backend: a file that is
// not UTF-8 refused with what it looks like and how to read it, then read
// with that encoding; exports in an encoding and with a byte order mark,
// byte for byte; a character an encoding lacks, and a name no converter has.

namespace {

const QString kTable = QStringLiteral("CUSTOMER.DB");

// What a spreadsheet of Latin-American customers saves as "CSV" on a
// desktop set to a western language: Windows-1252, CRLF, the apostrophe
// typed as U+2019 (0x92).
const QByteArray kWindows1252 = "CustNo,Company,City,Country\r\n"
                                "1,Panader\xED" "a La Espiga,Bogot\xE1,Colombia\r\n"
                                "2,Caf\xE9 do Pesco\xE7o,S\xE3o Paulo,Brasil\r\n"
                                "3,O\x92Higgins Ferreter\xED" "a,Valpara\xEDso,Chile\r\n"
                                "4,Librer\xED" "a del R\xEDo,Asunci\xF3n,Paraguay\r\n"
                                "5,Pasteler\xED" "a Ni\xF1o,Le\xF3n,M\xE9" "xico\r\n";
const QList<CustomerRow> kWindows1252Rows = {
    {1, "Panadería La Espiga", "Bogotá", "Colombia"}, {2, "Café do Pescoço", "São Paulo", "Brasil"},
    {3, "O’Higgins Ferretería", "Valparaíso", "Chile"}, {4, "Librería del Río", "Asunción", "Paraguay"},
    {5, "Pastelería Niño", "León", "México"}};

QByteArray Utf16LittleEndian(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

const QString kUtf8Text = QString::fromUtf8("CustNo,Company,City,Country\r\n"
                                            "1,Panadería La Espiga,Bogotá,Colombia\r\n"
                                            "2,Café do Pescoço,São Paulo,Brasil\r\n"
                                            "3,O’Higgins Ferretería,Valparaíso,Chile\r\n"
                                            "4,Librería del Río,Asunción,Paraguay\r\n"
                                            "5,Pastelería Niño,León,México\r\n");

class CustomerEncodingTest : public TableTest {
protected:
    QString FileWith(const QByteArray& bytes, const QString& name = QStringLiteral("customers.csv")) const
    {
        const QString path = QDir(m_folder.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QByteArray Bytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    QString Path(const char* name) const { return QDir(m_folder.path()).filePath(QString::fromUtf8(name)); }

    QTemporaryDir m_folder;
};

struct GuessCase {
    const char* name;
    QByteArray bytes;
    const char* hint;      // the line that ends the refusal, or the end of the header's error
    const char* encoding;    // the --encoding the hint names
    const char* apostrophe;  // in O'Higgins, as the file has it
};

const GuessCase kGuessCases[] = {
    {"windows1252", kWindows1252,
     "The file is not UTF-8: it looks like Windows-1252; save it as UTF-8, or import it with --encoding windows-1252",
     "windows-1252", "’"},
    // Without a byte in 0x80-0x9F the detector says ISO-8859-1, which no
    // desktop writes; Windows-1252 reads it the same.
    {"latinLettersOnly", QByteArray(kWindows1252).replace('\x92', '\''),
     "The file is not UTF-8: it looks like Windows-1252; save it as UTF-8, or import it with --encoding windows-1252",
     "windows-1252", "'"},
    // A spreadsheet's "Unicode" text: UTF-16 with a byte order mark. Its
    // header is already refused, for the NULs of its ASCII.
    {"utf16WithByteOrderMark", "\xFF\xFE" + Utf16LittleEndian(kUtf8Text),
     "The file is not UTF-8: it looks like UTF-16; save it as UTF-8, or import it with --encoding utf-16", "utf-16", "’"},
};

TEST_P(CustomerEncodingTest, shouldNameWhatAFileThatIsNotUtf8LooksLikeAndImportItWithThatEncoding)
{
    for (const GuessCase& c : kGuessCases) {
        SCOPED_TRACE(c.name);
        const auto db = MakeDatabase({});
        const QString file = FileWith(c.bytes);

        QString said;
        try {
            const CustomerImport::Result refused = CustomerImport::ReadFile(db->Alias(), kTable, file);
            EXPECT_EQ(refused.imported, 0);
            EXPECT_EQ(refused.refusedCount, 5);
            said = CustomerImport::RefusalText(refused);
            EXPECT_TRUE(said.startsWith(Folded("  record 2 (line 2): Company is not valid UTF-8\n"))) << said.toStdString();
        } catch (const Exception& error) {
            said = error.Message();
            EXPECT_TRUE(said.startsWith("Record 1 (line 1), the header: a NUL character")) << said.toStdString();
        }
        EXPECT_TRUE(said.endsWith(QString::fromUtf8(c.hint) + (said.endsWith('\n') ? "\n" : ""))) << said.toStdString();
        EXPECT_EQ(db->Rows(), QList<CustomerRow>{});

        const CustomerImport::Result result =
            CustomerImport::ReadFile(db->Alias(), kTable, file, QString::fromLatin1(c.encoding));

        EXPECT_EQ(result.refusedCount, 0) << CustomerImport::RefusalText(result).toStdString();
        EXPECT_EQ(result.imported, 5);
        QList<CustomerRow> rows = kWindows1252Rows;
        rows[2].company.replace(QString::fromUtf8("’"), QString::fromUtf8(c.apostrophe));
        EXPECT_EQ(db->Rows(), rows);
    }
}

// Far into a file that starts as plain ASCII, the refused fields alone
// tell what the file is.
TEST_P(CustomerEncodingTest, shouldGuessFromTheRefusedFieldsWhenTheFileStartsAsAscii)
{
    const auto db = MakeDatabase({});
    QByteArray csv = "CustNo,Company,City,Country\r\n";
    for (int i = 100; csv.size() < 100 * 1024; ++i)
        csv += QByteArray::number(i) + ",Plain Company " + QByteArray::number(i) + ",Town,Land\r\n";
    csv += kWindows1252.mid(kWindows1252.indexOf('\n') + 1);

    const CustomerImport::Result result = CustomerImport::ReadFile(db->Alias(), kTable, FileWith(csv));

    EXPECT_EQ(result.refusedCount, 5);
    EXPECT_EQ(result.encodingHint.toStdString(),
              "The file is not UTF-8: it looks like Windows-1252; save it as UTF-8, or import it with --encoding windows-1252");
}

// Bytes that are no character of the encoding given are refused with their
// record, never replaced; no guess is offered for an encoding the user named.
TEST_P(CustomerEncodingTest, shouldRefuseTextThatIsNotOfTheEncodingGiven)
{
    const auto db = MakeDatabase({});
    const struct {
        const char* encoding;
        QByteArray record;
        const char* reason;
    } cases[] = {
        // A first byte of two without its second: the comma after it still separates.
        {"shift_jis", "2,\x82\xA0\x82,X,Y\r\n", "Company is not valid shift_jis"},
        {"utf-8", "2,Caf\xE9,X,Y\r\n", "Company is not valid utf-8"},
        {"utf-16le", Utf16LittleEndian(QStringLiteral("2,")) + QByteArray("\x00\xD8", 2) + Utf16LittleEndian(QStringLiteral("x,X,Y\r\n")),
         "Company is not valid utf-16le"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const QByteArray header = QByteArrayView(c.encoding) == "utf-16le"
            ? Utf16LittleEndian(QStringLiteral("CustNo,Company,City,Country\r\n1,A,X,Y\r\n"))
            : QByteArray("CustNo,Company,City,Country\r\n1,A,X,Y\r\n");

        const CustomerImport::Result result =
            CustomerImport::ReadFile(db->Alias(), kTable, FileWith(header + c.record), QString::fromLatin1(c.encoding));

        ASSERT_EQ(result.refusedCount, 1) << CustomerImport::RefusalText(result).toStdString();
        EXPECT_EQ(result.refused.first().record, 3);
        EXPECT_EQ(result.refused.first().reason, Folded(c.reason));
        EXPECT_TRUE(result.encodingHint.isEmpty()) << result.encodingHint.toStdString();
        EXPECT_EQ(db->Rows(), QList<CustomerRow>{});
    }
}

TEST_P(CustomerEncodingTest, shouldWriteAnExportInTheEncodingAndWithTheByteOrderMarkAsked)
{
    const auto db = MakeDatabase({{1, "Panadería La Espiga", "Bogotá", "Colombia"}, {3, "O’Higgins", "Valparaíso", "Chile"}});
    const QByteArray header = Folded("CustNo,Company,Street,City,PostalCode,Country,Phone\r\n").toUtf8();
    const QByteArray utf8 = header + "1,Panader\xC3\xAD" "a La Espiga,,Bogot\xC3\xA1,,Colombia,\r\n"
                                     "3,O\xE2\x80\x99Higgins,,Valpara\xC3\xADso,,Chile,\r\n";
    const QByteArray windows1252 = header + "1,Panader\xED" "a La Espiga,,Bogot\xE1,,Colombia,\r\n"
                                            "3,O\x92Higgins,,Valpara\xEDso,,Chile,\r\n";
    const QByteArray utf16 = Utf16LittleEndian(QString::fromUtf8(utf8));
    const struct {
        const char* name;
        CustomerExport::Form form;
        QByteArray bytes;
    } cases[] = {
        {"utf8", {}, utf8},
        {"utf8WithByteOrderMark", {QString(), true}, "\xEF\xBB\xBF" + utf8},
        {"namedUtf8WithByteOrderMark", {QStringLiteral("UTF-8"), true}, "\xEF\xBB\xBF" + utf8},
        {"windows1252", {QStringLiteral("windows-1252"), false}, windows1252},
        {"windows1252ByAnotherName", {QStringLiteral("CP1252"), false}, windows1252},
        // utf-16 says its byte order with a mark of its own, and one only.
        {"utf16", {QStringLiteral("utf-16"), false}, "\xFF\xFE" + utf16},
        {"utf16WithByteOrderMark", {QStringLiteral("utf-16"), true}, "\xFF\xFE" + utf16},
        {"utf16le", {QStringLiteral("utf-16le"), false}, utf16},
        {"utf16leWithByteOrderMark", {QStringLiteral("utf-16le"), true}, "\xFF\xFE" + utf16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = Path("out.csv");

        EXPECT_EQ(CustomerExport::WriteFile(db->Alias(), kTable, file, c.form), 2);

        EXPECT_EQ(Bytes(file), c.bytes);
    }

    // And back in, through the same encoding.
    const QList<CustomerRow> before = db->Rows();
    CustomerExport::WriteFile(db->Alias(), kTable, Path("out.csv"), {QStringLiteral("windows-1252"), false});
    db->Execute("DELETE FROM CUSTOMER");
    const CustomerImport::Result result =
        CustomerImport::ReadFile(db->Alias(), kTable, Path("out.csv"), QStringLiteral("windows-1252"));
    EXPECT_EQ(result.refusedCount, 0) << CustomerImport::RefusalText(result).toStdString();
    EXPECT_EQ(db->Rows(), before);
}

// Nothing is replaced by a look-alike: the export is refused naming the
// customer and the character, and the file it would replace is kept.
TEST_P(CustomerEncodingTest, shouldRefuseAnExportWithACharacterTheEncodingLacksAndKeepTheOldFile)
{
    const auto db = MakeDatabase({{1, "Alpha", "Paris", "France"}, {2, "Zürich 東京", "Tokyo", "Japan"}});
    const QString file = FileWith("old");

    QString error;
    try {
        CustomerExport::WriteFile(db->Alias(), kTable, file, {QStringLiteral("windows-1252"), false});
    } catch (const Exception& e) {
        error = e.Message();
    }

    EXPECT_EQ(error, Folded("Cannot export the Company of the customer CustNo 2: ")
                         + QString::fromUtf8("windows-1252 has no character for '東' (U+6771)"));
    EXPECT_EQ(Bytes(file), "old");
    EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"customers.csv"});
}

// A name no converter has, or a byte order mark an encoding cannot write, is
// refused before the file is read or the output made.
TEST_P(CustomerEncodingTest, shouldRefuseAnUnknownEncodingBeforeReadingOrWriting)
{
    const auto db = MakeDatabase({{1, "Alpha", "Paris", "France"}});
    const auto message = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const Exception& error) {
            return error.Message();
        }
        return QString();
    };

    EXPECT_EQ(message([&] { CustomerImport::ReadFile(db->Alias(), kTable, Path("missing.csv"), QStringLiteral("latin-99")); }),
              "Unknown encoding 'latin-99'");
    EXPECT_EQ(message([&] { CustomerExport::WriteFile(db->Alias(), kTable, Path("out.csv"), {QStringLiteral("latin-99"), false}); }),
              "Unknown encoding 'latin-99'");
    EXPECT_EQ(message([&] {
                  CustomerExport::WriteFile(db->Alias(), kTable, Path("out.csv"), {QStringLiteral("windows-1252"), true});
              }),
              "windows-1252 has no byte order mark to write");
    EXPECT_FALSE(QFileInfo::exists(Path("out.csv")));
    EXPECT_EQ(db->Rows(), (QList<CustomerRow>{{1, "Alpha", "Paris", "France"}}));
}

INSTANTIATE_TEST_SUITE_P(Backends, CustomerEncodingTest, AllBackends(), BackendName);

} // namespace
