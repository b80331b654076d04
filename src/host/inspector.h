#pragma once
// WebKit's remote inspector, which its environment variables open to anyone
// who can reach the port they name, with the page and its commands.

namespace lectaro::host {

// Removes every WEBKIT_INSPECTOR… variable from the environment, for this
// process and the webview's processes it starts. WebKit reads them once, as
// its first web context starts: call it before then.
void clear_inspector_variables();

}  // namespace lectaro::host
