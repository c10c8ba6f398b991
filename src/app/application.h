#pragma once

// Creates the application and the main window and runs the event loop until
// the window closes.
int RunApplication(int argc, char **argv);
