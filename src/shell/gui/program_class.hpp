#pragma once
// The class by which the desktop knows the program's windows.
namespace tolv::shell::gui {

// Gives `program_class` to the windows made from now on and to the hidden
// window that the display's connection made when it opened (the group leader
// of every window of the program), which took its class from the file name.
void set_program_class(const char* program_class);

}  // namespace tolv::shell::gui
