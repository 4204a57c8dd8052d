// SQL databases (slot 505). See sql.h.
#include "devices/sql.h"

#include <dlfcn.h>
#include <link.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "devices/dev_common.h"
#include "vm/array_util.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/machine.h"
#include "vm/text.h"

namespace sql {

std::string library_name = "libodbc.so.2";
const char* const installer_name = "libodbcinst.so.2";  // the driver manager's configuration library

namespace {

enum : int32_t {
  ERR_CONNECT = -14000,
  ERR_NOT_CONNECTED = -14001,
  ERR_BAD_QUERY = -14003,
  ERR_NO_RESULT = -14004,
  ERR_BAD_ARGUMENT = -14008,
  ERR_DRIVER = -14009,
  ERR_UNKNOWN_IMPLEMENTATION = -14010,
  ERR_TOO_MANY = -14011,
  ERR_TOO_FEW_VALUES = -11273,
};
constexpr SQLLEN CHUNK = 1024;        // field texts are read through a buffer this size
constexpr SQLSMALLINT DIAG_TEXT = 128; // longest diagnostic message kept

// ---------------------------------------------------------------- library binding

struct odbc_api {
  decltype(&::SQLAllocHandle) AllocHandle;
  decltype(&::SQLSetEnvAttr) SetEnvAttr;
  decltype(&::SQLSetConnectAttr) SetConnectAttr;
  decltype(&::SQLConnect) Connect;
  decltype(&::SQLExecDirect) ExecDirect;
  decltype(&::SQLNumResultCols) NumResultCols;
  decltype(&::SQLRowCount) RowCount;
  decltype(&::SQLGetDiagRec) GetDiagRec;
  decltype(&::SQLFreeHandle) FreeHandle;
  decltype(&::SQLDisconnect) Disconnect;
  decltype(&::SQLFetch) Fetch;
  decltype(&::SQLGetData) GetData;
  decltype(&::SQLCloseCursor) CloseCursor;
  decltype(&::SQLSetPos) SetPos;
  decltype(&::SQLExtendedFetch) ExtendedFetch;
  decltype(&::SQLTables) Tables;
  decltype(&::SQLColumns) Columns;
  decltype(&::SQLSetStmtAttr) SetStmtAttr;
};

odbc_api api;
void* library = nullptr;
int holds = 0;  // one per open connection

template <class F>
bool bind_entry(void* lib, const char* name, F& f) {
  f = (F)dlsym(lib, name);
  return f != nullptr;
}

void load_library() {
  // RTLD_NODELETE: a release leaves the code mapped, so that what the driver manager
  // keeps until exit can still be attributed to it (the leak checker's suppressions
  // name third-party libraries by module).
  void* lib = dlopen(library_name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!lib) raise_error(ERR_NO_SUCH_FILE);
  // The driver manager opens its configuration library by itself while it connects
  // and closes it again, also when the connection fails; kept mapped the same way.
  static void* installer = dlopen(installer_name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  (void)installer;
  odbc_api a;
  bool ok = bind_entry(lib, "SQLAllocHandle", a.AllocHandle) & bind_entry(lib, "SQLSetEnvAttr", a.SetEnvAttr) &
            bind_entry(lib, "SQLSetConnectAttr", a.SetConnectAttr) & bind_entry(lib, "SQLConnect", a.Connect) &
            bind_entry(lib, "SQLExecDirect", a.ExecDirect) & bind_entry(lib, "SQLNumResultCols", a.NumResultCols) &
            bind_entry(lib, "SQLRowCount", a.RowCount) & bind_entry(lib, "SQLGetDiagRec", a.GetDiagRec) &
            bind_entry(lib, "SQLFreeHandle", a.FreeHandle) & bind_entry(lib, "SQLDisconnect", a.Disconnect) &
            bind_entry(lib, "SQLFetch", a.Fetch) & bind_entry(lib, "SQLGetData", a.GetData) &
            bind_entry(lib, "SQLCloseCursor", a.CloseCursor) & bind_entry(lib, "SQLSetPos", a.SetPos) &
            bind_entry(lib, "SQLExtendedFetch", a.ExtendedFetch) & bind_entry(lib, "SQLTables", a.Tables) &
            bind_entry(lib, "SQLColumns", a.Columns) & bind_entry(lib, "SQLSetStmtAttr", a.SetStmtAttr);
  if (!ok) {
    dlclose(lib);
    raise_error(ERR_NO_SUCH_ROUTINE);
  }
  api = a;
  library = lib;
  holds++;
}

// The shared objects mapped in the process, by path.
std::set<std::string> mapped_objects() {
  std::set<std::string> out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name) static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
        return 0;
      },
      &out);
  return out;
}

// Keeps the objects a connection brought in (the driver and what it needs) mapped until
// exit: the driver manager unloads a driver with its last connection, and what a
// driver keeps until exit must stay attributable to it (the leak checker names
// third-party libraries by module); it also spares a reload on the next connection.
void keep_mapped(const std::set<std::string>& before) {
  for (const std::string& name : mapped_objects())
    if (!before.count(name)) dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

void release_library() {
  if (holds <= 0) return;
  dlclose(library);
  if (--holds == 0) library = nullptr;
}

// ---------------------------------------------------------------- connections

struct connection {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  int32_t cols = 0;  // columns of the current result, 0 when there is none
};
connection table[CONNECTIONS];

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Message text of the handle's first diagnostic record.
std::string diagnostic(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLCHAR text[DIAG_TEXT + 1] = {0};
  SQLSMALLINT len = 0;
  if (!succeeded(api.GetDiagRec(type, h, 1, state, &native, text, DIAG_TEXT + 1, &len))) return {};
  return std::string((const char*)text);
}

[[noreturn]] void driver_error(connection& c) { dev::raise_with_text(ERR_DRIVER, diagnostic(SQL_HANDLE_STMT, c.stmt)); }

// Frees whatever part of the entry exists and releases the library once.
void drop(connection& c, bool connected) {
  if (c.stmt) api.FreeHandle(SQL_HANDLE_STMT, c.stmt);
  if (connected) api.Disconnect(c.dbc);
  if (c.dbc) api.FreeHandle(SQL_HANDLE_DBC, c.dbc);
  if (c.env) api.FreeHandle(SQL_HANDLE_ENV, c.env);
  c = connection{};
  release_library();
}

connection& connected_entry(int32_t n) {
  if (n < 0 || n >= CONNECTIONS || !table[n].env) raise_error(ERR_NOT_CONNECTED);
  return table[n];
}

int32_t clamp32(SQLLEN v) {
  return v > 2147483647 ? 2147483647 : v < -2147483647 - 1 ? -2147483647 - 1 : (int32_t)v;
}

// Ends the previous result before a new statement replaces it.
void end_result(connection& c) {
  if (c.cols) api.CloseCursor(c.stmt);
  c.cols = 0;
}

// After a statement or listing: records the column count, gives {rows, columns}.
std::vector<int32_t> result_shape(connection& c) {
  SQLSMALLINT cols = 0;
  SQLLEN rows = -1;
  if (!succeeded(api.NumResultCols(c.stmt, &cols))) cols = 0;
  if (!succeeded(api.RowCount(c.stmt, &rows))) rows = -1;
  c.cols = cols;
  return {clamp32(rows), (int32_t)cols};
}

// Asks for a cursor that can be positioned on any row (fetch starts at an absolute row).
// Drivers that cannot set the scrollable attribute (PostgreSQL's) take the cursor type
// instead (the ODBC 2 way to ask for it): a static cursor is scrollable.
void scrollable(connection& c) {
  if (succeeded(api.SetStmtAttr(c.stmt, SQL_ATTR_CURSOR_SCROLLABLE, (SQLPOINTER)SQL_SCROLLABLE, 0))) return;
  api.SetStmtAttr(c.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
}

SQLCHAR* text_arg(const std::string& s, bool present) { return present ? (SQLCHAR*)s.c_str() : nullptr; }
SQLSMALLINT text_len(const std::string& s, bool present) {
  return present ? (SQLSMALLINT)std::min<size_t>(s.size(), 32767) : 0;
}

// One field as text, read in CHUNK-byte pieces; NULL gives the empty text.
std::string field_text(connection& c, SQLUSMALLINT col) {
  std::string f;
  char buf[CHUNK];
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = api.GetData(c.stmt, col, SQL_C_CHAR, buf, CHUNK, &ind);
    if (rc == SQL_NO_DATA) return f;
    if (!succeeded(rc)) driver_error(c);
    if (ind == SQL_NULL_DATA) return f;
    bool more = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= CHUNK);
    f.append(buf, more ? (size_t)(CHUNK - 1) : (size_t)std::clamp<SQLLEN>(ind, 0, CHUNK - 1));
    if (!more) return f;
  }
}

}  // namespace

int connections_open() {
  int k = 0;
  for (auto& c : table) k += c.env != SQL_NULL_HENV;
  return k;
}

int library_holds() { return holds; }

int32_t connect(const std::string& source, const std::string& user, const std::string& password) {
  load_library();
  int n = 0;
  while (n < CONNECTIONS && table[n].env) n++;
  if (n == CONNECTIONS) {
    release_library();
    raise_error(ERR_TOO_MANY);
  }
  connection& c = table[n];
  SQLHANDLE h = SQL_NULL_HANDLE;
  if (!succeeded(api.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
    drop(c, false);
    raise_error(ERR_CONNECT);
  }
  c.env = h;
  if (!succeeded(api.SetEnvAttr(c.env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0)) ||
      !succeeded(api.AllocHandle(SQL_HANDLE_DBC, c.env, &h))) {
    drop(c, false);
    raise_error(ERR_CONNECT);
  }
  c.dbc = h;
  api.SetConnectAttr(c.dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)5, 0);
  std::set<std::string> before = mapped_objects();
  SQLRETURN rc = api.Connect(c.dbc, (SQLCHAR*)source.c_str(), (SQLSMALLINT)source.size(), (SQLCHAR*)user.c_str(),
                             (SQLSMALLINT)user.size(), (SQLCHAR*)password.c_str(), (SQLSMALLINT)password.size());
  keep_mapped(before);   // a failed connection may have loaded the driver as well
  if (!succeeded(rc)) {
    std::string msg = diagnostic(SQL_HANDLE_DBC, c.dbc);
    drop(c, false);
    dev::raise_with_text(ERR_CONNECT, msg);
  }
  if (!succeeded(api.AllocHandle(SQL_HANDLE_STMT, c.dbc, &h))) {
    std::string msg = diagnostic(SQL_HANDLE_DBC, c.dbc);
    drop(c, true);
    dev::raise_with_text(ERR_CONNECT, msg);
  }
  c.stmt = h;
  scrollable(c);
  return n;
}

void disconnect(int32_t n) {
  if (n < 0 || n >= CONNECTIONS || !table[n].env) return;
  drop(table[n], true);
}

std::vector<int32_t> execute(int32_t n, const std::string& text) {
  connection& c = connected_entry(n);
  if (text.empty()) raise_error(ERR_BAD_QUERY);
  end_result(c);
  SQLRETURN rc = api.ExecDirect(c.stmt, (SQLCHAR*)text.c_str(), SQL_NTS);
  if (!succeeded(rc) && rc != SQL_NO_DATA) driver_error(c);
  return result_shape(c);
}

fetched fetch(int32_t n, int32_t first, int32_t count) {
  connection& c = connected_entry(n);
  if (c.cols == 0) raise_error(ERR_NO_RESULT);
  SQLSMALLINT cols = 0;
  if (!succeeded(api.NumResultCols(c.stmt, &cols))) cols = 0;
  if (first == 0) first = 1;
  // Count 0 reads to the end of the result. Drivers need not know the row count of a
  // query (some report 0), so the end is where the driver has no further row.
  if (count == 0) count = 2147483647;

  fetched f;
  for (int32_t i = 0; i < count; i++) {
    SQLULEN got = 0;
    SQLUSMALLINT row_status[1] = {0};
    SQLRETURN rc = i == 0 ? api.ExtendedFetch(c.stmt, SQL_FETCH_ABSOLUTE, first, &got, row_status)
                          : api.ExtendedFetch(c.stmt, SQL_FETCH_NEXT, 0, &got, row_status);
    if (!succeeded(rc)) {
      api.CloseCursor(c.stmt);
      break;
    }
    for (SQLUSMALLINT col = 1; col <= cols; col++) {
      std::string t = field_text(c, col);
      f.text += t;
      f.lengths.push_back((int32_t)t.size());
      f.any = true;
    }
    f.rows++;
  }
  if (f.any) api.CloseCursor(c.stmt);
  return f;
}

std::vector<int32_t> tables(int32_t n, const std::string& pattern, bool has_pattern) {
  connection& c = connected_entry(n);
  end_result(c);
  SQLRETURN rc = api.Tables(c.stmt, nullptr, 0, nullptr, 0, text_arg(pattern, has_pattern),
                            text_len(pattern, has_pattern), nullptr, 0);
  if (!succeeded(rc)) driver_error(c);
  return result_shape(c);
}

std::vector<int32_t> columns(int32_t n, const std::string& table_name, bool has_table, const std::string& pattern,
                             bool has_pattern) {
  connection& c = connected_entry(n);
  end_result(c);
  SQLRETURN rc = api.Columns(c.stmt, nullptr, 0, nullptr, 0, text_arg(table_name, has_table),
                             text_len(table_name, has_table), text_arg(pattern, has_pattern),
                             text_len(pattern, has_pattern));
  if (!succeeded(rc)) driver_error(c);
  return result_shape(c);
}

std::string handles(int32_t n) {
  uint32_t w[3] = {0, 0, 0};
  if (n >= 0 && n < CONNECTIONS && table[n].env) {
    w[0] = (uint32_t)(uintptr_t)table[n].env;
    w[1] = (uint32_t)(uintptr_t)table[n].dbc;
    w[2] = (uint32_t)(uintptr_t)table[n].stmt;
  }
  std::string r(12, '\0');
  for (int i = 0; i < 3; i++)
    for (int b = 0; b < 4; b++) r[4 * i + b] = (char)((w[i] >> (8 * b)) & 0xFF);
  return r;
}

}  // namespace sql

// ---------------------------------------------------------------- slot 505

namespace {

int32_t implementation = 0;  // only 0 (ODBC) exists

// Packed text i of t (lengths in a): {text, present}. A text whose length is missing
// or not positive is absent; lengths that run past the end of t are cut short.
struct packed {
  const std::string& t;
  maddr a;
  size_t pos = 0;
  int index = 0;

  // Returns false when the length element is missing; present is false for length <= 0.
  bool next(std::string* text, bool* present) {
    int i = index++;
    *text = {};
    *present = false;
    if (i >= array_count(a)) return false;
    int32_t len = array_int(a, i);
    if (len <= 0) return true;
    *present = true;
    if (pos < t.size()) *text = t.substr(pos, (size_t)len);
    pos += (size_t)len;
    return true;
  }
};

void store_counts(maddr r, const std::vector<int32_t>& v) {
  array_resize(r, (int32_t)v.size());
  for (size_t i = 0; i < v.size(); i++) array_set_int(r, (int32_t)i, v[i]);
}

void need(maddr a, int32_t k) {
  if (array_count(a) < k) raise_error(-11273);
}

}  // namespace

// sql: num op, num n (in/out), str t, num array a (in/out), str d (out), num array r (out).
BIF(505, bif_sql) {
  int32_t op = fetch_int();
  num_cell* n = fetch_num();
  std::string t = text_of(fetch_str());
  maddr a = fetch_num_array();
  string_slot* d = fetch_slot();
  maddr r = fetch_num_array();

  if (op < 0 || (op > 0 && implementation != 0)) raise_error(-14008);
  int32_t conn = num_to_int_arg(n);
  switch (op) {
    case 0: {
      need(a, 1);
      if (array_int(a, 0) == 0) {
        slot_set_cstr(d, "000|ODBC");
        break;
      }
      need(a, 2);
      if (array_int(a, 1) != 0) raise_error(-14010);
      implementation = 0;
      break;
    }
    case 1: {
      static const char* const defaults[3] = {sql::DEFAULT_SOURCE, sql::DEFAULT_USER, ""};
      std::string texts[3];
      if (!t.empty()) {
        packed p{t, a};
        for (int i = 0; i < 3; i++) {
          bool present;
          if (p.next(&texts[i], &present) && !present) texts[i] = defaults[i];
        }
      }
      int32_t k = sql::connect(texts[0], texts[1], texts[2]);
      std::fill(texts[2].begin(), texts[2].end(), '\0');  // the password goes no further
      num_set_int(n, k);
      break;
    }
    case 2: case 6: case 7: break;
    case 3: sql::disconnect(conn); break;
    case 4: store_counts(r, sql::execute(conn, t)); break;
    case 5: {
      need(a, 2);
      sql::fetched f = sql::fetch(conn, array_int(a, 0), array_int(a, 1));
      if (!f.any) break;
      slot_set_bytes(d, f.text.data(), (int32_t)f.text.size());
      store_counts(r, f.lengths);
      array_resize(a, 2);
      array_set_int(a, 1, f.rows);
      break;
    }
    case 8: {
      need(a, 1);
      std::string pattern;
      bool has;
      packed{t, a}.next(&pattern, &has);
      store_counts(r, sql::tables(conn, pattern, has && !pattern.empty()));
      break;
    }
    case 9: {
      need(a, 2);
      std::string table, pattern;
      bool has_table, has_pattern;
      packed p{t, a};
      p.next(&table, &has_table);
      p.next(&pattern, &has_pattern);
      store_counts(r, sql::columns(conn, table, has_table && !table.empty(), pattern,
                                   has_pattern && !pattern.empty()));
      break;
    }
    case 10: {
      std::string h = sql::handles(conn);
      slot_set_bytes(d, h.data(), (int32_t)h.size());
      break;
    }
    default: raise_error(-14008);
  }
}
