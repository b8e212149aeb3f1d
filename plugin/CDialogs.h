#pragma once
// The processor's dialogs in JUCE's asynchronous forms: a folder chooser and
// a message box, each reporting back through a callback on the message
// thread once the user has closed it, so no modal loop is needed. Without a
// display a chooser counts as cancelled and a message box as shown, so a
// headless host never waits for a window that cannot appear. Tests replace
// the processor's instance with one that answers by script.
//
// Message thread only. The callbacks must not refer to the processor: a
// dialog may stay open after the processor that asked has gone.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class CDialogs
{
public:
    virtual ~CDialogs() = default;

    // A native folder chooser starting at `start`. `done` runs once, with the
    // chosen folder, or with an empty file when cancelled or without display.
    virtual void chooseFolder (const juce::String& title, const juce::File& start,
                               std::function<void (const juce::File&)> done);

    // A native message box without icon and with one "OK" button. `done`
    // runs once the box is closed (at once without a display).
    virtual void showMessage (const juce::String& title, const juce::String& text, std::function<void()> done);

    // True when windows can be shown (a desktop with at least one display).
    static bool hasDisplay();
};
