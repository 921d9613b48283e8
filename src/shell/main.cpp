// Tolvanique Launcher: one windowed process around the embedded page.
#include "shell/gui/app.hpp"

int main(int argc, char** argv) { return tolv::shell::gui::run(argc, argv); }
