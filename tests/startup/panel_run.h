// Helpers for tests that run the real panel executable under Xvfb: its
// windows as the X server sees them, its boxes, and the log it leaves.
#pragma once

#include "support/child_process.h"

#include <string>
#include <vector>

std::vector<std::string> Lines(const std::string& text);
// The text after "<time>: [t:<id>] " of a log line.
std::string LogText(const std::string& line);

// Waits for a visible window titled exactly `title` (a message box waits for
// the user), presses Return in it and answers whether there was one.
bool DismissBox(const std::string& title, double seconds = 30);

// Window ids of the visible main windows of one process.
std::vector<unsigned long> PanelWindows(int pid);
// The first main window of `panel`, waited for while it runs; 0 when none came.
unsigned long WaitForPanelWindow(ChildProcess& panel);
// Position of a window among the root's children as xwininfo lists them, topmost first.
long StackingIndex(unsigned long window);

// Sets startStackOnPanelStart=0 in a stack's dynamic.ini, so that the panel
// runs without starting the services.
void KeepStackStopped(const std::string& dynamicIni);
