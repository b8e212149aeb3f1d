#pragma once
// HOME points at a fresh folder for the test's lifetime, so the plug-in's
// per-user settings file ("~/Vemra Soundbox/pluginsettings.dat") is the
// test's own. The previous value comes back afterwards.

#include "TempDir.h"

#include <cstdlib>
#include <string>

class ScopedHome
{
public:
    ScopedHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        setenv ("HOME", dir.path().c_str(), 1);
    }
    ~ScopedHome()
    {
        if (previous.empty())
            unsetenv ("HOME");
        else
            setenv ("HOME", previous.c_str(), 1);
    }
    ScopedHome (const ScopedHome&) = delete;
    ScopedHome& operator= (const ScopedHome&) = delete;

    const TempDir& folder() const { return dir; }

private:
    TempDir dir;
    std::string previous;
};
