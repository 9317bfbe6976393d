// Every X connection of this program finds the server without XFixes, as on an X server built or
// run without the extension. Xvfb cannot stand in for one: started with `-extension XFIXES`, it
// aborts as soon as a client leaves while another is connected. Defined in the program, this query
// comes before the library's; every request goes to the real server, and the other programs on it
// (the text window, the window manager) still have the extension.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

Bool XFixesQueryExtension(Display*, int*, int*)
{
    return False;
}
