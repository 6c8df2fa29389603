#pragma once

#include <functional>

// Runs one event handler, with the wait cursor until it returns or fails. An error (db::Error or any
// std::exception) ends it and is shown in the error box; the caller, and the window, go on.
void runGuarded(const std::function<void()> &handler);
