#pragma once
// A host application keeps X errors from ending the process (under a bare X
// server a window manager's atoms are missing, for one); JUCE does so only
// for its own standalone applications, not inside a plug-in, so the tests
// that stand in for a host do it themselves. The handler is the process's.

#include <dlfcn.h>

inline void quietXErrorsLikeAHost()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    static const bool installed = []
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (x11 == nullptr)
            x11 = dlopen ("libX11.so.6", RTLD_LAZY);
        if (x11 == nullptr)
            return false;
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
        return true;
    }();
    (void) installed;
}
