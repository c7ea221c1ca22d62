#pragma once

#include <webkit2/webkit2.h>

namespace talko {

// The web view's context menu offers text editing only (cut, copy, paste, select all, input
// methods, spelling): nothing that opens, reloads, saves or inspects, since each of those would
// act outside the app's own navigation rules. Where nothing is left no menu shows.
void limit_context_menu_to_editing(WebKitWebView* view);

// Drops every item of `menu` that is not a text-editing action, and the separators that would
// be left at its ends or doubled; answers whether anything is left.
bool keep_editing_items(WebKitContextMenu* menu);

}  // namespace talko
