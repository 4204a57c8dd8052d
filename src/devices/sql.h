// SQL databases (slot 505): connections through the ODBC driver manager.
//
// The driver manager (unixODBC, "libodbc.so.2") is loaded when a connection is opened
// and released when it is closed; every ODBC function is looked up by name. Up to ten
// connections, numbered 0 ... 9. SQL text goes to the driver exactly as the program
// gives it; table names and patterns go only through the catalog functions, as
// parameters. The data source for the local machine, used when a program names none,
// is "korvin".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sql {

constexpr int CONNECTIONS = 10;
constexpr const char* DEFAULT_SOURCE = "korvin";
constexpr const char* DEFAULT_USER = "nobody";

// Library file the driver manager is loaded from (tests change it to provoke failures).
extern std::string library_name;

// Connects; returns the connection number. Raises 9003, -6, -14011, -14000.
int32_t connect(const std::string& source, const std::string& user, const std::string& password);
void disconnect(int32_t n);
// Runs text; returns {rows, columns} (rows -1 when the driver does not know).
std::vector<int32_t> execute(int32_t n, const std::string& text);

struct fetched {
  bool any = false;               // at least one row was read
  std::string text;               // the field texts, row by row
  std::vector<int32_t> lengths;   // one per field
  int32_t rows = 0;
};
// Reads count rows (0: all) from row first (0: 1) of the current result.
fetched fetch(int32_t n, int32_t first, int32_t count);
// Catalog listings: an absent (empty) name or pattern means "all".
std::vector<int32_t> tables(int32_t n, const std::string& pattern, bool has_pattern);
std::vector<int32_t> columns(int32_t n, const std::string& table, bool has_table, const std::string& pattern,
                             bool has_pattern);
// Environment, connection and statement handles (low 32 bits each; 0 for a free entry).
std::string handles(int32_t n);

// Inspection for tests: connections open, times the library is currently held.
int connections_open();
int library_holds();

}  // namespace sql
