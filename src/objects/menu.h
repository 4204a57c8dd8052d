// Menus: the menu-item kind of the object call (ids 10001 upward). Items form a tree
// per window: menu-bar items belong to a window, every other item to a parent item.
// The tree lives in the menu table (one menu_record per item) and the window's
// menu_tree; it is handed to the toolkit as a whole when the window is shown or an item
// of it is shown, and the toolkit's menu commands come back as MENU events carrying
// the chosen item's id.
#pragma once
#include <cstdint>

// The window's toolkit window has just been made (window SHOW): its menu bar, if it has
// one, is given to the toolkit and every item of it is marked installed.
void menu_window_shown(int32_t n);
// Frees every item of window n's menu bar, without telling the toolkit (the window is
// being closed).
void menu_window_closed(int32_t n);
