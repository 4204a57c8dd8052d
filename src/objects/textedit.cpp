// Text-edit objects (control type 23). Placeholder until the editor is built: a text
// edit can be asked for, but every use of it reports that the control type is not
// available.
#include "objects/textedit.h"

#include "vm/error.h"

struct textedit_record {};

textedit_record* textedit_new() { return new textedit_record; }
textedit_record* textedit_copy(const object_entry&, const textedit_record&) { return new textedit_record; }
void textedit_release(object_entry&, textedit_record* t) { delete t; }
void textedit_show(object_entry&, textedit_record&) { raise_error(OE_CONTROL_TYPE); }
void textedit_hide(object_entry&, textedit_record&) {}
void textedit_select(object_entry&, textedit_record&) {}
void textedit_sensitive(object_entry&, textedit_record&, bool) {}
void textedit_moved(object_entry&, textedit_record&) {}
bool textedit_set(obj_call&, object_entry&, textedit_record&, int32_t) { return false; }
bool textedit_get(obj_call&, object_entry&, textedit_record&, int32_t) { return false; }
void textedit_method(obj_call&, object_entry&, textedit_record*) { raise_error(OE_CONTROL_TYPE); }
