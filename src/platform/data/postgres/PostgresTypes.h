#pragma once

typedef unsigned int Oid;

// Type OIDs of the server's built-in types (pg_type.h), fixed since long.
namespace PostgresTypes {
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kOid = 26;
} // namespace PostgresTypes
