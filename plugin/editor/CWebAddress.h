#pragma once
// Web addresses that a layout gives the panel (its "website", or a button's
// text function). They come from instrument files, so only a plain http or
// https address is opened, and it is handed to the browser as one argument:
// never through a shell, and never as a program or a local file to run.

#include <juce_core/juce_core.h>

struct CWebAddress
{
    // True for "http://" or "https://" (any case) followed by a host, with
    // no white space, control or quote characters.
    static bool isOpenable (const juce::String& address);

    // Opens an openable address in the default browser; false when refused
    // or when no browser could be started.
    static bool open (const juce::String& address);
};
