#pragma once
// What the X server shows: the test host looks for the plug-in's dialogs as
// a user would see them, by window title, on the display of DISPLAY, and
// closes them as a user would (the plug-in has its own copy of JUCE, so the
// host's JUCE does not know them).
// Xlib's headers stay in the .cpp: their macros clash with other headers.
// Making one keeps X errors from ending the process, as a host does.

#include <string>

class X11Windows
{
public:
    X11Windows();
    ~X11Windows();
    X11Windows (const X11Windows&) = delete;
    X11Windows& operator= (const X11Windows&) = delete;

    bool isOpen() const { return display != nullptr; }

    // Mapped windows of this process (the plug-in runs inside it) whose
    // title contains `text`, client windows of a window manager's frames
    // included.
    int countShowing (const std::string& text);

    // Asks each window that countShowing counts to close, as a window
    // manager's close button does (WM_DELETE_WINDOW); a box with one button
    // takes that as its answer. Returns how many were asked.
    int closeShowing (const std::string& text);

private:
    void* display = nullptr;
};
