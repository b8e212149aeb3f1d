#pragma once
// The processor's dialogs in JUCE's asynchronous forms: folder and file
// choosers, the message box and the info box, each reporting back through a
// callback on the message thread once the user has closed it, so no modal
// loop is needed. Without a display a chooser counts as cancelled and a
// message box as shown, so a headless host never waits for a window that
// cannot appear. Tests replace the processor's instance with one that
// answers by script.
//
// Every dialog opened here is owned here, never by JUCE's modal manager:
// closeAll (run by the processor's destructor) closes and deletes the ones
// still open, so none outlives the processor into JUCE's shutdown, which
// would delete it a second time. A chooser closed that way answers as
// cancelled and a message box as closed, so whoever waits on it goes on.
//
// Message thread only, except closeAll and getNumOpen. The callbacks must
// not refer to the processor: they may run after it has gone.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class CDialogs
{
public:
    CDialogs();
    virtual ~CDialogs(); // closes what is still open

    // A native folder chooser starting at `start`. `done` runs once, with the
    // chosen folder, or with an empty file when cancelled, closed by
    // closeAll, or without display.
    virtual void chooseFolder (const juce::String& title, const juce::File& start,
                               std::function<void (const juce::File&)> done);

    // A native chooser of one file matching `patterns`, as chooseFolder.
    virtual void chooseFile (const juce::String& title, const juce::File& start, const juce::String& patterns,
                             std::function<void (const juce::File&)> done);

    // A native message box without icon and with one "OK" button. `done`
    // runs once the box is closed (at once without a display).
    virtual void showMessage (const juce::String& title, const juce::String& text, std::function<void()> done);

    // A box with "OK" and "Cancel" on the given background, the text in its
    // contrasting colour. Nothing waits for it.
    virtual void showInfoBox (const juce::String& title, const juce::String& text, juce::Colour background);

    // Any thread. Closes and deletes every dialog still open, answering each
    // as cancelled, and answers every later one at once the same way. Off
    // the message thread it locks the message manager, and only when a
    // dialog is open.
    void closeAll();

    // Any thread: dialogs opened here and not yet deleted.
    int getNumOpen() const;

    // True when windows can be shown (a desktop with at least one display).
    static bool hasDisplay();

private:
    class Registry;
    std::shared_ptr<Registry> registry;

    void launchChooser (const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                        std::function<void (const juce::File&)> done);
    void openWindow (std::unique_ptr<juce::Component> window, std::function<void()> done);

    JUCE_DECLARE_NON_COPYABLE (CDialogs)
};
