#pragma once

class TApplication;

// The program body: makes the main window and runs the message loop until it is closed (0).
// When the window can't be made (the database client library is missing) it shows the
// "Application Error" box, also on stderr, and answers 1 without ever showing a window.
int Brannick(TApplication& Application);
