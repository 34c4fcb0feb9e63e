/*
 * Builds customer rows in memory from a seeded generator and writes them as a SQLite database or
 * as tab-separated text. Countries are made first, then cities dealt out to the countries, then
 * companies dealt out to the cities; the rows are shuffled and numbered last, so both writers emit
 * them in key order. For the non-ASCII shape a caption starts from an "idea" number, which fixes
 * its words, while the seeded generator picks their spellings.
 */
#include "CustomerShapes.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace {

// splitmix64: the same rows on every platform.
class Random {
public:
    explicit Random(unsigned long long seed)
        : m_state(seed ^ 0x9E3779B97F4A7C15ull)
    {
    }
    unsigned long long Next()
    {
        // The state advances by a fixed odd step and the lines below only mix a copy of it.
        // Unsigned overflow wraps, which the algorithm relies on.
        unsigned long long z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to bound - 1; bound must not be 0, as it is the divisor.
    size_t Below(size_t bound) { return size_t(Next() % bound); }

private:
    unsigned long long m_state;
};

const char* const kSyllables[] = {"ka", "lo", "mer", "va", "dor", "ti", "sen", "ra", "bel", "no", "qui", "fa",
                                  "zan", "pe", "lis", "mo", "tar", "vi", "gan", "ru", "hel", "so", "dra", "ne"};
const char* const kTrades[] = {"Trading", "Works", "Supply", "Labs", "Marine", "Tools", "Foods", "Design"};

// Words of several spellings that a caption order holding case and accents
// second puts side by side: captions made of them differ only in case or
// accents.
const std::vector<std::vector<const char*>> kVariantWords = {
    {"Élan", "élan", "ÉLAN", "Elan"},         {"Müller", "müller", "MÜLLER", "Muller"},
    {"Øresund", "øresund", "Oresund"},         {"Straße", "straße", "STRASSE"},
    {"Ίκαρος", "ίκαρος", "ΊΚΑΡΟΣ", "Ικαρος"}, {"Жук", "жук", "ЖУК"},
    {"Çelik", "çelik", "Celik", "CELIK"},      {"Ångström", "ångström", "Angstrom"},
    {"Señor", "señor", "Senor", "SEÑOR"},      {"Łódź", "łódź", "Lodz"},
    {"Čapek", "čapek", "Capek"},               {"Δέλτα", "δέλτα", "ΔΈΛΤΑ"},
    {"Ягода", "ягода", "ЯГОДА"},               {"Þór", "þór", "ÞÓR"},
    {"Crème", "crème", "Creme", "CRÈME"},      {"Ünal", "ünal", "Unal"},
};
const char* const kAccentedSyllables[] = {"é", "ö", "ña", "ßa", "ø", "å", "če", "ža", "ło", "ür", "ça", "ğu",
                                          "ő", "ά", "βι", "γο", "жа", "ду", "ше", "я", "ku", "ra", "mi", "to"};

std::string Word(Random& random, const char* const* syllables, size_t count, int minSyllables, int maxSyllables)
{
    // Both limits are included: for 2 and 4 the draw is Below(3), so n is 2, 3 or 4.
    const int n = minSyllables + int(random.Below(size_t(maxSyllables - minSyllables + 1)));
    std::string word;
    for (int i = 0; i < n; ++i)
        word += syllables[random.Below(count)];
    // Capitalises ASCII letters alone: "ku" becomes "Ku". An accented syllable starts with a UTF-8
    // lead byte outside a-z and stays as it is, since changing one byte of it would break the
    // character.
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = char(word[0] - 'a' + 'A');
    return word;
}

std::string Variant(Random& random, size_t word)
{
    // The caller's word number selects the row of spellings, wrapped to the table's size; random
    // then selects one spelling in that row.
    const std::vector<const char*>& spellings = kVariantWords[word % kVariantWords.size()];
    return spellings[random.Below(spellings.size())];
}

// A caption of the non-ASCII shape: one or two words of several spellings
// and an accented word; the same idea comes back under other spellings.
std::string NonAsciiCaption(Random& random, size_t idea)
{
    // A second generator seeded by the idea alone (idea 5 gives seed 39608) picks the words, so
    // the same idea yields the same words each time. Spellings come from the caller's generator
    // instead. Drawing a word from random here would make captions of one idea unrelated.
    Random ideaWords(idea * 7919 + 13);
    std::string caption = Variant(random, ideaWords.Below(kVariantWords.size()));
    if (ideaWords.Below(2) == 0)
        caption += " " + Variant(random, ideaWords.Below(kVariantWords.size()));
    caption += " " + Word(ideaWords, kAccentedSyllables, std::size(kAccentedSyllables), 1, 3);
    return caption;
}

void Check(int rc, sqlite3* db, const char* what)
{
    // A finished sqlite3_step returns SQLITE_DONE rather than SQLITE_OK, so both count as success.
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

} // namespace

const char* ShapeName(CustomerShape shape)
{
    switch (shape) {
    case CustomerShape::kSmallCities:
        return "small-cities";
    case CustomerShape::kSkewed:
        return "skewed";
    case CustomerShape::kNonAscii:
        return "non-ascii";
    }
    // Reached for a value outside the enumerators.
    return "?";
}

std::vector<ShapedCustomer> ShapedCustomers(CustomerShape shape, int records, unsigned long long seed)
{
    Random random(seed);
    // Any shape other than kNonAscii gets the ASCII captions.
    const bool nonAscii = shape == CustomerShape::kNonAscii;
    // One country per 20 records, from 1 to 200: 1,000 records give 50, and 4,000 or more give
    // 200.
    const int countryCount = std::clamp(records / 20, 1, 200);
    // Rounds up to one city per 250 records, but keeps at least one city for each country.
    // 1,000,000 records give 4,000 cities; 1,000 records would give 4, so the 50 countries decide.
    const int cityCount = std::max(countryCount, (records + 249) / 250);
    std::vector<std::string> countries;
    for (int i = 0; i < countryCount; ++i) {
        // The index at the end keeps ASCII countries distinct even when their syllables repeat.
        countries.push_back(nonAscii ? NonAsciiCaption(random, size_t(i))
                                     : Word(random, kSyllables, std::size(kSyllables), 2, 3) + " "
                                           + std::to_string(i));
    }
    struct City {
        std::string name;
        int country;
    };
    std::vector<City> cities;
    for (int i = 0; i < cityCount; ++i) {
        const int country = i % countryCount;
        // Three neighbouring cities share an idea: 0, 1 and 2 all use idea 1000, and with three or
        // more countries they fall in different ones. The offsets 1000 and 100000 keep country,
        // city and company ideas apart at 1,000,000 records.
        cities.push_back({nonAscii ? NonAsciiCaption(random, size_t(1000 + i / 3))
                                   : Word(random, kSyllables, std::size(kSyllables), 2, 4),
                          country});
    }
    std::vector<ShapedCustomer> rows;
    rows.reserve(size_t(records));
    for (int i = 0; i < records; ++i) {
        // Dealing rows out in turn keeps the cities' shares within one row of each other: 1,000
        // records over 50 cities is 20 each.
        const City& city = cities[size_t(i) % cities.size()];
        std::string company;
        if (nonAscii) {
            // About 80 ideas a city, each under several spellings.
            company = NonAsciiCaption(random, 100000 + random.Below(80)) + " " + kTrades[random.Below(std::size(kTrades))];
        } else {
            company = Word(random, kSyllables, std::size(kSyllables), 2, 4) + " "
                      + kTrades[random.Below(std::size(kTrades))];
        }
        // The 0 is a placeholder; the number is given after the shuffle.
        rows.push_back({0, countries[size_t(city.country)], city.name, std::move(company)});
    }
    // Inserted in random order: the key says nothing of the row's place.
    for (size_t i = rows.size(); i > 1; --i)
        std::swap(rows[i - 1], rows[random.Below(i)]);
    // Numbering has to follow the shuffle. Done before it, the keys would follow the round of
    // cities and the rows would not be in key order.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].custNo = (long long)(i + 1);
    return rows;
}

void WriteSqliteCustomers(const std::vector<ShapedCustomer>& rows, const std::string& path)
{
    std::filesystem::remove(path);
    // The table is built beside the target and renamed at the end, so a run that stops halfway
    // leaves no incomplete file under path. A leftover partial file is removed first because
    // CREATE TABLE would fail on it.
    const std::string partial = path + ".partial";
    std::filesystem::remove(partial);
    sqlite3* db = nullptr;
    if (sqlite3_open(partial.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create " + partial);
    // Without a journal or syncing the bulk load is fast, and a crash can spoil just the partial
    // file. BEGIN leaves a transaction open for all the inserts, closed by the COMMIT below.
    // SQLite does not enforce the VARCHAR lengths, so longer captions are stored whole.
    Check(sqlite3_exec(db,
                       "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                       "CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL,"
                       " Street VARCHAR(30), City VARCHAR(20), PostalCode VARCHAR(10), Country VARCHAR(20),"
                       " Phone VARCHAR(20)); BEGIN",
                       nullptr, nullptr, nullptr),
          db, "schema");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO CUSTOMER (CustNo, Company, Street, City, PostalCode, Country, Phone)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db, "insert");
    for (const ShapedCustomer& row : rows) {
        // The remaining columns are derived from the key: customer 1000 gets "3 Main Street",
        // 11000 and 555-1001000. The moduli keep postal codes at five digits and the phone's last
        // part at seven.
        const std::string street = std::to_string(row.custNo % 997) + " Main Street";
        const std::string postal = std::to_string(10000 + row.custNo % 89999);
        const std::string phone = "555-" + std::to_string(1000000 + row.custNo % 8999999);
        sqlite3_bind_int64(insert, 1, row.custNo);
        // Text owned by rows outlives the statement, so SQLite may point at it. Street, postal
        // code and phone are locals of one pass and are copied with SQLITE_TRANSIENT.
        sqlite3_bind_text(insert, 2, row.company.c_str(), int(row.company.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, street.c_str(), int(street.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, row.city.c_str(), int(row.city.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, postal.c_str(), int(postal.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, row.country.c_str(), int(row.country.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 7, phone.c_str(), int(phone.size()), SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), db, "insert");
        // A reset makes the statement ready to run again but keeps its bindings; all seven are
        // bound anew in the next pass.
        sqlite3_reset(insert);
    }
    // The statement must be finalized before the close, which otherwise refuses with SQLITE_BUSY.
    sqlite3_finalize(insert);
    // Building the index after the load spares updating it at each insert.
    Check(sqlite3_exec(db, "COMMIT; CREATE INDEX CUSTOMER_Company ON CUSTOMER (Company); PRAGMA journal_mode=DELETE",
                       nullptr, nullptr, nullptr),
          db, "index");
    sqlite3_close(db);
    std::filesystem::rename(partial, path);
}

// Street, postal code and phone are not written; the field order here must match the column list
// given to COPY.
void WriteCopyFile(const std::vector<ShapedCustomer>& rows, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        throw std::runtime_error("cannot write " + path);
    // The captions hold no tab, newline or backslash: nothing to escape.
    for (const ShapedCustomer& row : rows)
        std::fprintf(file, "%lld\t%s\t%s\t%s\n", row.custNo, row.country.c_str(), row.city.c_str(),
                     row.company.c_str());
    std::fclose(file);
}
