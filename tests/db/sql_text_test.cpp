// The text rules of the query layer: statement kinds, SQL literals, column
// widths, qualified duplicate names and row limits.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "engine/db/query.h"

namespace kivora {
namespace {

// Each case's kind is matched case-insensitively anywhere in the text. The DELETE case also holds
// "insert" inside a literal yet must give Delete, so delete is looked for before insert. Text with
// no listed word gives Other, while a plain SELECT gives no kind at all.
TEST(ClassifyStatement, SearchesTheWholeTextInAFixedOrder) {
    const struct {
        const char* sql;
        std::optional<StatementKind> kind;
    } cases[] = {
        {"SELECT a FROM t", std::nullopt},
        {"select updated FROM t", StatementKind::Update},  // the word may stand inside a name
        {"INSERT INTO t SELECT * FROM u", StatementKind::Insert},
        {"DELETE FROM t WHERE note = 'insert'", StatementKind::Delete},
        {"UPDATE t SET a = 1", StatementKind::Update},
        {"CREATE TABLE t (a INTEGER)", StatementKind::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_statement(c.sql), c.kind) << c.sql;
}

// Text types double each single quote inside single quotes. Numeric types pass a number through
// bare and quote anything else. Date and time values take the ODBC escape forms. Long binary
// becomes NULL.
TEST(FormatSqlLiteral, QuotesByTypeAndNeverLetsAValueEndTheLiteral) {
    const struct {
        std::int16_t type;
        const char* value;
        const char* literal;
    } cases[] = {
        {SQL_VARCHAR, "O'Brien", "'O''Brien'"},
        {SQL_LONGVARCHAR, "x' OR '1'='1", "'x'' OR ''1''=''1'"},
        {SQL_CHAR, "", "''"},
        {SQL_INTEGER, "42", "42"},
        {SQL_DOUBLE, "-1.5e3", "-1.5e3"},
        {SQL_INTEGER, "", ""},                        // the driver rejects the statement
        {SQL_INTEGER, "1 OR 1=1", "'1 OR 1=1'"},      // no number: sent as text, never as SQL
        {SQL_DATE, "1996-10-01", "{d '1996-10-01'}"},
        {SQL_TIME, "10:30:00", "{t '10:30:00'}"},
        {SQL_TIMESTAMP, "1996-10-01 10:30:00", "{ts '1996-10-01 10:30:00'}"},
        {SQL_TIMESTAMP, "1996-10-01", "{d '1996-10-01'}"},
        {SQL_TIMESTAMP, "10:30:00", "{t '10:30:00'}"},
        {SQL_DATE, "1'}; DROP", "{d '1''}; DROP'}"},
        {SQL_LONGVARBINARY, "abc", "NULL"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_sql_literal(c.type, c.value), c.literal) << c.value;
}

TEST(FormatSqlLiteral, CutsLongTextBetweenCharactersNotInsideADoubledQuote) {
    // 3000 letters are cut to 2045 between the quotes.
    EXPECT_EQ(format_sql_literal(SQL_VARCHAR, std::string(3000, 'a')), "'" + std::string(2045, 'a') + "'");
    // 2044 letters and a quote: the doubled quote does not fit whole and is left out.
    const std::string literal = format_sql_literal(SQL_VARCHAR, std::string(2044, 'a') + "'b");
    EXPECT_EQ(literal, "'" + std::string(2044, 'a') + "'");
}

// Each row gives type, precision and name length, then the expected width and whether the type is
// known. The width never falls below the name length: CHAR of precision 2 with a 10-letter name
// gives 10. A known type may still give 0, as LONGVARCHAR does, while an unknown type gives 0 with
// known false.
TEST(ColumnDisplayWidth, FollowsTheTypeTable) {
    const struct {
        std::int16_t type;
        std::int64_t precision;
        std::size_t name_length;
        std::uint32_t width;
        bool known;
    } cases[] = {
        {SQL_BIT, 0, 3, 1, true},          {SQL_BIT, 4, 3, 5, true},       {SQL_SMALLINT, 5, 2, 6, true},
        {SQL_BIGINT, 19, 2, 20, true},     {SQL_BINARY, 4, 5, 10, true},   {SQL_LONGVARCHAR, 65536, 4, 0, true},
        {SQL_VARCHAR, 40, 4, 41, true},    {SQL_CHAR, 2, 10, 10, true},    {SQL_DECIMAL, 10, 2, 12, true},
        {SQL_INTEGER, 10, 2, 11, true},    {SQL_DOUBLE, 15, 2, 22, true},  {SQL_REAL, 7, 2, 13, true},
        {SQL_DATE, 10, 2, 10, true},       {SQL_TIME, 8, 2, 8, true},      {SQL_TIMESTAMP, 19, 2, 23, true},
        {SQL_LONGVARBINARY, 100, 2, 0, false},
    };
    for (const auto& c : cases) {
        // Starting from false shows that the call itself sets the flag.
        bool known = false;
        EXPECT_EQ(column_display_width(c.type, c.precision, c.name_length, known), c.width) << c.type;
        EXPECT_EQ(known, c.known) << c.type;
    }
}

// "id" and "ID" count as duplicates. Each one takes the qualifier written before its own
// occurrence in the select list and keeps its own spelling.
TEST(QualifyDuplicateColumns, UsesTheQualifierWrittenBeforeEachOccurrence) {
    std::vector<std::string> names = {"id", "ID", "name"};
    qualify_duplicate_columns(names, "SELECT a.id, emp_b.id, name FROM a,\temp_b WHERE a.id = 1");
    EXPECT_EQ(names, (std::vector<std::string>{"a.id", "emp_b.ID", "name"}));

    // Duplicates with no qualifier in the text stay unchanged.
    std::vector<std::string> unqualified = {"x", "x"};
    qualify_duplicate_columns(unqualified, "SELECT x, x FROM t");
    EXPECT_EQ(unqualified, (std::vector<std::string>{"x", "x"}));
}

// -1 leaves a side unset, and both unset gives 0. Otherwise the smaller set value wins, and a 0 on
// either side gives 0.
TEST(EffectiveRowLimit, CombinesThePrintLimitAndTheQueryLimit) {
    const struct {
        std::int32_t print, query, limit;
    } cases[] = {{-1, -1, 0}, {3, -1, 3}, {-1, 4, 4}, {3, 4, 3}, {5, 2, 2}, {0, 4, 0}, {3, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(effective_row_limit(c.print, c.query), c.limit) << c.print << "," << c.query;
}

}  // namespace
}  // namespace kivora
