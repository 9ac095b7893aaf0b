/*
 * Writes the SQL echo section: a heading, then each kept statement and then each defined query's
 * SQL, escaped and wrapped in <PRE>.
 */
#include "engine/db/sql_echo.h"

#include "engine/db/db_text.h"

namespace kivora {
namespace {

void write_entry(Engine& engine, const std::string& sql) {
    // Empty statements are skipped, although the heading is still written.
    if (sql.empty()) return;
    engine.request.write("<PRE>");
    engine.request.write(escape_markup(sql));
    engine.request.write("</PRE><BR>\n");
}

}  // namespace

void write_sql_echo(Engine& engine) {
    if (engine.sql_echo.empty() && engine.db.queries.empty()) return;
    engine.request.write("<HR><BR><B>Query SQL Statements:</B><BR>");
    for (const std::string& sql : engine.sql_echo) write_entry(engine, sql);
    for (const QueryDefinition& query : engine.db.queries) write_entry(engine, query.sql);
}

}  // namespace kivora
