#pragma once

#include <functional>

// Runs one event handler, with the wait cursor until it returns or fails. An error (db::Error or any
// std::exception) ends it and is shown in the error box; the caller, and the window, go on. A
// handler whose window was closed while it waited for the server (db::Abandoned) just ends.
void runGuarded(const std::function<void()> &handler);
