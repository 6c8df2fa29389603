#pragma once

// Before the QApplication is made: how the window follows the screen's scaling. Qt scales it from
// its 96-DPI layout by the screen's factor as Windows gives it (125 %, 150 %, not rounded to whole
// factors), the same under Qt 5 (the Windows build) as under Qt 6, where this is the default.
void prepareApplication();

// Prepares the running QApplication for the window: its title from the program file's name, Qt's
// own texts in Simplified Chinese, the stand-in faces for 宋体, and the window font as the default
// for every box.
void initialiseApplication();
