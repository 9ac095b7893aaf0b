#pragma once
// Datasources and their connections: who may do what on which datasource, one
// connection per datasource for the rest of the process, the catalogue of a
// table, and statements whose rows are not wanted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"

namespace kivora {

// Statement kinds of the permission check.
enum class StatementKind : std::int32_t {
    Insert = 1,
    Update = 2,
    Delete = 3,
    Other = 4,  // stored procedures and anything else that returns no rows
};

// True when the datasource is configured and allows SELECT; else "10410".
bool check_select_permission(Engine& engine, std::string_view datasource);
// True when the datasource is configured and allows the kind; else the kind's
// code ("10420", "10430", "10440", "10450").
bool check_statement_permission(Engine& engine, std::string_view datasource, StatementKind kind);

// Makes the datasource's connection current, connecting on first use. A
// configured user id or password wins over the ones given. A datasource that
// failed once in this process is not tried again ("10020").
bool connect_datasource(Engine& engine, std::string_view datasource, const std::optional<std::string>& user,
                        std::string_view password);

// Columns of a table in catalogue order; with a filter, only names that occur
// in it (case-insensitive substring). False when none was found or on error.
struct TableColumns {
    std::vector<std::string> names;
    std::vector<std::int16_t> types;
};
bool column_names(Engine& engine, std::string_view table, const std::optional<std::string>& filter,
                  TableColumns& out);
// Primary key columns of a table, or its best row identifier when the driver
// has no SQLPrimaryKeys. False when none was found or on error.
bool primary_keys(Engine& engine, std::string_view table, std::vector<std::string>& out);
// The best-row-identifier columns alone (what primary_keys falls back to).
bool best_row_identifier(Engine& engine, std::string_view table, std::vector<std::string>& out);

// Runs a statement on the current connection; its rows, if any, are dropped.
bool execute_statement(Engine& engine, const std::string& sql);
// The same, logging the number of rows the statement affected.
bool execute_data_statement(Engine& engine, const std::string& sql);

// Releases every connected datasource, in configuration order.
void close_all_connections();

// Commits (or rolls back) every connection enlisted in the running transaction
// and switches their autocommit back on; the enlisted list is emptied.
void end_transaction(Engine& engine, bool commit);

}  // namespace kivora
