#pragma once

#include <QByteArray>
#include <QString>

// The text of a statement as the server reads it.
namespace PostgresStatementText {

// '?' placeholders as $1, $2, ... (outside quoted names and literals).
QByteArray NumberPlaceholders(const QString& sql);
// A name quoted, so that the server takes it as it is spelt.
QString QuoteName(const QString& name);
// A text as a string literal, for statements that cannot take a parameter
// (the bodies of functions, DDL): standard-conforming strings, so only the
// quote is doubled.
QString QuoteLiteral(const QString& text);

} // namespace PostgresStatementText
