#pragma once

#include <string>
#include <vector>

// Customer tables of the shapes a user's table may have, written by the
// benchmarks themselves (the demo tables have one shape only):
//
// - kSmallCities: about 200 countries, cities of 250 companies each (4,000
//   at 1,000,000 customers), ASCII captions, rows inserted in random order.
// - kSkewed: what `demo-db --records N` writes: a few cities of more than
//   100,000 companies beside thousands of small ones, rows in (Country,
//   City) runs.
// - kNonAscii: like kSmallCities, but every caption holds accented or
//   non-Latin letters, and many captions of one level differ only in case or
//   accents.
//
// Each table is CUSTOMER (CustNo INTEGER PRIMARY KEY, Company, Street, City,
// PostalCode, Country, Phone) with an index on Company, as a user would
// keep it; no index on (Country, City, Company).
enum class CustomerShape { kSmallCities, kSkewed, kNonAscii };

struct ShapedCustomer {
    long long custNo;
    std::string country;
    std::string city;
    std::string company;
};

const char* ShapeName(CustomerShape shape);
// The shape's rows, in the order they are inserted. kSkewed is not made
// here (demo-db writes it).
std::vector<ShapedCustomer> ShapedCustomers(CustomerShape shape, int records, unsigned long long seed);
// Writes rows into a new SQLite file at path (replaced if there).
void WriteSqliteCustomers(const std::vector<ShapedCustomer>& rows, const std::string& path);
// The rows as COPY's text format, for `\copy customer (custno, country,
// city, company) FROM file`.
void WriteCopyFile(const std::vector<ShapedCustomer>& rows, const std::string& path);
