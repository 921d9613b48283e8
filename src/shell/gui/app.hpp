#pragma once
// The launcher process: GtkApplication (single instance over the session
// bus), the frameless main window with its web view, the tray icon, and
// the bridge between page and native code.
namespace tolv::shell::gui {

// Runs the program; the process exit code.
int run(int argc, char** argv);

}  // namespace tolv::shell::gui
