/* The reference of the database benchmarks: connect to the data source
   "bench", run QUERY (given when compiling), print the rows as the engine's
   kivPrintTable does, nothing more. */
#include <stdio.h>
#include <sql.h>
#include <sqlext.h>

int main(void) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    SQLCHAR values[4][64];
    SQLLEN lengths[4];
    SQLUSMALLINT i;
    fputs("Content-type: text/html\n\n", stdout);
    if (SQLAllocEnv(&env) != SQL_SUCCESS || SQLAllocConnect(env, &dbc) != SQL_SUCCESS) return 1;
    if (!SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR*)"bench", SQL_NTS, (SQLCHAR*)"", SQL_NTS, (SQLCHAR*)"", SQL_NTS)))
        return 1;
    SQLAllocStmt(dbc, &stmt);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)QUERY, SQL_NTS))) return 1;
    for (i = 0; i < 4; ++i) SQLBindCol(stmt, i + 1, SQL_C_CHAR, values[i], sizeof values[i], &lengths[i]);
    fputs("\n<TABLE CELLSPACING=\"2\" ><TR><TH ALIGN=RIGHT>Id</TH><TH ALIGN=LEFT>Name</TH>"
          "<TH ALIGN=LEFT>Department</TH><TH ALIGN=RIGHT>Salary</TH></TR>\n", stdout);
    while (SQL_SUCCEEDED(SQLFetch(stmt)))
        printf("<TR><TD ALIGN=RIGHT>%s</TD><TD ALIGN=LEFT>%s</TD><TD ALIGN=LEFT>%s</TD><TD ALIGN=RIGHT>%s</TD></TR>\n",
               values[0], values[1], values[2], values[3]);
    fputs("</TABLE>\n", stdout);
    SQLFreeStmt(stmt, SQL_DROP);
    SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
    return 0;
}
