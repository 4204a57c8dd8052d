// PostScript journalling: the file side of a program's EPS journal. The program's
// library composes every line; the machine opens the file, appends lines and
// writes the closing lines.
#include <cerrno>
#include <cstdio>
#include <string>

#include "vm/text.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/machine.h"
#include "vm/paths.h"

namespace {

enum : int32_t {
  ERR_PS_OPEN = 9211,     // "Couldn't open file with write permission (PostScript). "
  ERR_PS_DISABLED = 9212, // "PostScript journalling not enabled. "
};

FILE* ps_file = nullptr;
int32_t ps_enabled = 0;

// A journal that cannot be written is closed and reported as the file
// primitives report a failed write (9000 + status).
[[noreturn]] void journal_failed(int err) {
  if (ps_file) fclose(ps_file);
  ps_file = nullptr;
  ps_enabled = 0;
  raise_error(9000 + paths::errno_status(err));
}

void require_journal() {
  if (!ps_file || ps_enabled != 1) raise_error(ERR_PS_DISABLED);
}

}  // namespace

BIF(434, bif_ps_begin) {
  string_body* name = fetch_str();
  std::string text = text_of(name);
  skip_operands(4);  // the area, used by the program's library
  num_cell* ok = fetch_num();
  if (ps_file) {  // a journal left open is closed without its closing lines
    fclose(ps_file);
    ps_file = nullptr;
  }
  ps_enabled = 0;
  std::string path;
  FILE* f = nullptr;
  if (paths::resolve_path(text, paths::name_case::keep, &path) == paths::ST_OK && !path.empty())
    f = fopen(path.c_str(), "we");
  if (!f) raise_error(ERR_PS_OPEN);
  ps_file = f;
  ps_enabled = 1;
  num_set_int(ok, 1);
}

BIF(436, bif_ps_add) {
  string_body* line = fetch_str();
  require_journal();
  std::string text = text_of(line);
  if (fprintf(ps_file, "%s\n", text.c_str()) < 0) journal_failed(errno);
}

BIF(435, bif_ps_end) {
  skip_operands(1);
  require_journal();
  int r = fputs("showpage\n"
                "grestore                   % restore graphics state\n"
                "% --- End Korvin PostScript Output --- \n",
                ps_file);
  int err = errno;
  if (r < 0 || fflush(ps_file) != 0 || ferror(ps_file)) journal_failed(r < 0 ? err : errno);
  FILE* f = ps_file;
  ps_file = nullptr;
  ps_enabled = 0;
  if (fclose(f) != 0) raise_error(9000 + paths::errno_status(errno));
}
