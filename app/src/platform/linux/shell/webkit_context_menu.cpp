/*
 * Trims a web view's context menu to its text-editing entries before WebKit shows it, editing the
 * menu in place and suppressing it when nothing remains.
 */
#include "platform/linux/shell/webkit_context_menu.hpp"

#include <vector>

namespace talko {
namespace {

// An allow-list: an action not named here falls to the default and is dropped, including one a
// later WebKit adds.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // TRUE: handled, nothing shows.
  return keep_editing_items(menu) ? FALSE : TRUE;
}

}  // namespace

bool keep_editing_items(WebKitContextMenu* menu) {
  // Removal waits until the walk is over, because taking an item out of the menu changes the list
  // being walked.
  std::vector<WebKitContextMenuItem*> drop;
  bool after_item = false;  // a separator is kept only between two kept items
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // With Open, separator, Copy, separator, Reload, separator, Paste, separator, the first
      // separator is dropped for having no kept item before it, the second becomes pending, the
      // third is dropped as its double, and Paste confirms the second. What remains is Copy,
      // separator, Paste.
      if (!after_item || pending_separator) {
        drop.push_back(item);
      } else {
        pending_separator = item;
      }
      continue;
    }
    if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      after_item = true;
      pending_separator = nullptr;
    } else {
      drop.push_back(item);
    }
  }
  // Still pending here means no kept item followed, so it would end the menu.
  if (pending_separator) drop.push_back(pending_separator);
  for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

void limit_context_menu_to_editing(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace talko
