#pragma once

namespace platform::bridge {

// Where the bridge meets the application object: what the application presents (alerts,
// local notifications) is drawn by the page, and the page's visibility is the application's
// state. Main thread.
namespace ApplicationChrome {

void installPresenters();
void pageVisibilityChanged(bool visible);

}  // namespace ApplicationChrome

}  // namespace platform::bridge
