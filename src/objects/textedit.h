// Text-edit objects: control type 23, a multi-paragraph editor on the toolkit's text
// widget. The control kind owns the object entry and its control record; the record's
// type area for type 23 is a textedit_record made and driven by the functions below,
// which the control kind calls for every attribute, method and state change of a
// text edit.
#pragma once
#include <cstdint>

#include "toolkit/toolkit.h"
#include "winsys/object.h"

struct textedit_record;

// The type area of a new text edit (SET "control type" 23): border and auto, not
// active, colours -1 / -2 / -1, font "helvetica" 10 plain.
textedit_record* textedit_new();
// A copy for the COPY method: the stored text and selection, not the toolkit editor.
textedit_record* textedit_copy(const object_entry& e, const textedit_record& t);
// FREE and end of run: the stored text, the toolkit editor and its font.
void textedit_release(object_entry& e, textedit_record* t);

// SHOW: creates the toolkit editor in the object's window from the stored state (when
// it has none yet). HIDE: what hiding does to the editor.
void textedit_show(object_entry& e, textedit_record& t);
void textedit_hide(object_entry& e, textedit_record& t);
// SELECT (method 7) and "sensitive" on a realised text edit.
void textedit_select(object_entry& e, textedit_record& t);
void textedit_sensitive(object_entry& e, textedit_record& t, bool on);
// The object's rectangle changed: the editor follows.
void textedit_moved(object_entry& e, textedit_record& t);

// SET / GET of one attribute a (control catalogue number) that is not common to every
// control. Returns false for an attribute text edits do not use (the caller raises
// -11223).
bool textedit_set(obj_call& c, object_entry& e, textedit_record& t, int32_t a);
bool textedit_get(obj_call& c, object_entry& e, textedit_record& t, int32_t a);

// A toolkit control event of window n, for the control kind to call before it handles
// the event itself. A text edit's own event (it took the focus) queues CONTROL SELECT
// for it, resuming it when it was suspended, and returns true: nothing more is to be
// done. The event of any other control deactivates the active text edit (CONTROL
// DESELECTED queued for it) unless the control is one of its linked scroll bars, and
// returns false.
bool textedit_control_event(int32_t n, const tk::event& e);

// Methods 20-26 on an object id: raises -11229 unless e is a control of type 23
// (t is then null).
void textedit_method(obj_call& c, object_entry& e, textedit_record* t);
