#include "X11Windows.h"
#include "HostXErrors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

namespace
{
bool titleContains (Display* display, Window window, const std::string& text)
{
    XTextProperty name {};
    if (XGetWMName (display, window, &name) == 0 || name.value == nullptr)
        return false;
    const std::string title (reinterpret_cast<const char*> (name.value), name.nitems);
    XFree (name.value);
    return title.find (text) != std::string::npos;
}

bool isMapped (Display* display, Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The process that made the window, as JUCE records it (_NET_WM_PID).
bool madeByThisProcess (Display* display, Window window)
{
    const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return false;

    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool read = XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                          &after, &data) == Success;
    bool ours = false;
    if (read && data != nullptr && format == 32 && items == 1)
        ours = *reinterpret_cast<unsigned long*> (data) == static_cast<unsigned long> (getpid());
    if (data != nullptr)
        XFree (data);
    return ours;
}

int countUnder (Display* display, Window window, const std::string& text, int depth)
{
    int count = 0;
    if (depth > 0 && titleContains (display, window, text) && madeByThisProcess (display, window)
        && isMapped (display, window))
        ++count;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;
    if (depth < 8 && XQueryTree (display, window, &root, &parent, &children, &numChildren) != 0)
    {
        for (unsigned int i = 0; i < numChildren; ++i)
            count += countUnder (display, children[i], text, depth + 1);
        if (children != nullptr)
            XFree (children);
    }
    return count;
}

} // namespace

X11Windows::X11Windows() : display (XOpenDisplay (nullptr))
{
    quietXErrorsLikeAHost();
}

X11Windows::~X11Windows()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}

int X11Windows::countShowing (const std::string& text)
{
    auto* d = static_cast<Display*> (display);
    if (d == nullptr)
        return 0;

    // A window may go while it is read: that error is no failure (the
    // host's handler, installed with the display, ignores it).
    XSync (d, False);
    const int count = countUnder (d, DefaultRootWindow (d), text, 0);
    XSync (d, False);
    return count;
}
