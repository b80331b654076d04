#pragma once
// The window shows nothing but the application's own content, and only that
// content may call into the native side.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "common/result.h"

namespace lectaro::host {

class WebviewWindow;

// An address on lectaro://app/, our embedded assets.
bool is_own_address(std::string_view uri);

// Refuses every load of the view, in any frame, that would show something
// else: another address, a new window, a response that is not our page. Its
// main frame shows the page document alone, at that address.
void keep_to_own_content(WebKitWebView* view, std::string document);

// What the main frame may show: the page document, answered with success.
bool may_show_in_main_frame(std::string_view uri, unsigned status, std::string_view document);

// Refuses a call from a view that does not show our own content.
Status require_own_content(const WebviewWindow& caller, std::string_view command);

}  // namespace lectaro::host
