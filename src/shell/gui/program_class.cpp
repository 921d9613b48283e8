// Apart from the rest of the window code: Xlib's headers define names
// (None, Status, Bool) that clash with ordinary C++ ones.
#include "shell/gui/program_class.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace tolv::shell::gui {

void set_program_class(const char* program_class) {
    gdk_set_program_class(program_class);
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    GdkWindow* leader = gdk_display_get_default_group(display);
    if (!leader) return;
    XClassHint hint{const_cast<char*>(g_get_prgname()), const_cast<char*>(program_class)};
    XSetClassHint(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(leader), &hint);
#endif
}

}  // namespace tolv::shell::gui
