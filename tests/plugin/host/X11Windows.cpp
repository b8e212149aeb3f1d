/*
 * Finds this process's mapped windows by title on the X display named by DISPLAY, walking the
 * window tree down from the default root, and either counts them or asks each to close with a
 * WM_DELETE_WINDOW client message. The constructor opens the display and installs the host's error
 * handling; the destructor closes the display if it opened. Each public call first checks for a
 * missing display, then syncs before and after the walk, and shares the same matching rule through
 * forEachShowing.
 */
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
    // XGetWMName returns zero when the window has no readable name, and a name may still come back
    // with no value; both count as no match.
    XTextProperty name {};
    if (XGetWMName (display, window, &name) == 0 || name.value == nullptr)
        return false;
    // The title is built from nitems bytes, so it does not rely on a terminating null, and its raw
    // bytes are searched as they are.
    const std::string title (reinterpret_cast<const char*> (name.value), name.nitems);
    XFree (name.value);
    return title.find (text) != std::string::npos;
}

bool isMapped (Display* display, Window window)
{
    XWindowAttributes attributes {};
    // IsViewable needs the window and all its ancestors to be mapped, so a mapped child of an
    // unmapped parent does not count.
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The process that made the window, as JUCE records it (_NET_WM_PID).
bool madeByThisProcess (Display* display, Window window)
{
    // With only_if_exists set, no atom is created: if no client ever interned _NET_WM_PID, no
    // window can match.
    const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return false;

    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // With format 32, Xlib hands each item back as a C long in memory, which is why the value is
    // read as unsigned long rather than as 32 bits.
    const bool read = XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                          &after, &data) == Success;
    bool ours = false;
    if (read && data != nullptr && format == 32 && items == 1)
        ours = *reinterpret_cast<unsigned long*> (data) == static_cast<unsigned long> (getpid());
    if (data != nullptr)
        XFree (data);
    return ours;
}

// Calls fn for each mapped window of this process under `window` whose
// title contains `text`.
template <typename Fn>
void forEachShowing (Display* display, Window window, const std::string& text, int depth, Fn&& fn)
{
    // Depth 0 is the root itself, which is never matched; the cheap title check runs before the
    // two property reads.
    if (depth > 0 && titleContains (display, window, text) && madeByThisProcess (display, window)
        && isMapped (display, window))
        fn (window);

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;
    // The recursion stops listing children at depth 8, so windows from depth 1 to 8 below the root
    // are examined and deeper ones are not.
    if (depth < 8 && XQueryTree (display, window, &root, &parent, &children, &numChildren) != 0)
    {
        for (unsigned int i = 0; i < numChildren; ++i)
            forEachShowing (display, children[i], text, depth + 1, fn);
        if (children != nullptr)
            XFree (children);
    }
}

} // namespace

X11Windows::X11Windows() : display (XOpenDisplay (nullptr))
{
    quietXErrorsLikeAHost();
}

X11Windows::~X11Windows()
{
    // XOpenDisplay gives null when no display can be reached, and then there is nothing to close.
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
    int count = 0;
    forEachShowing (d, DefaultRootWindow (d), text, 0, [&] (Window) { ++count; });
    XSync (d, False);
    return count;
}

int X11Windows::closeShowing (const std::string& text)
{
    auto* d = static_cast<Display*> (display);
    if (d == nullptr)
        return 0;

    // Passing False interns the atoms if they do not exist yet, so the message always carries
    // valid atoms.
    const Atom protocols = XInternAtom (d, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (d, "WM_DELETE_WINDOW", False);

    XSync (d, False);
    int count = 0;
    forEachShowing (d, DefaultRootWindow (d), text, 0, [&] (Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long> (deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        // An empty event mask sends the event to the client that created the window, which here is
        // this process.
        XSendEvent (d, window, False, NoEventMask, &event);
        ++count;
    });
    // Without this sync the client messages could stay in Xlib's output buffer after the call
    // returns.
    XSync (d, False);
    return count;
}
