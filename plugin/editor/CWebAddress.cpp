/*
 * Checks that an address is a plain http or https address, then opens it: on Linux and BSD by
 * running xdg-open in a detached grandchild process, and elsewhere through JUCE's browser
 * launcher. open passes every address through isOpenable first.
 */
#include "CWebAddress.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <sys/types.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

bool CWebAddress::isOpenable (const juce::String& address)
{
    const auto lower = address.toLowerCase();
    int schemeLength = 0;
    if (lower.startsWith ("https://"))
        schemeLength = 8;
    else if (lower.startsWith ("http://"))
        schemeLength = 7;
    else
        return false;

    if (address.length() <= schemeLength || address.length() > 2048)
        return false;

    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '`' || c == '\\')
            return false;
    }

    const auto hostChar = address[schemeLength];
    return hostChar != '/' && hostChar != '?' && hostChar != '#';
}

bool CWebAddress::open (const juce::String& address)
{
    if (! isOpenable (address))
        return false;

#if JUCE_LINUX || JUCE_BSD
    // xdg-open with the address as its only argument. Everything the child
    // needs is prepared before the fork; a double fork leaves no zombie.
    const std::string argument = address.toStdString();
    const char* const programs[] = { "/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open" };
    const char* const argv0 = "xdg-open";

    const pid_t child = fork();
    if (child < 0)
        return false;

    if (child == 0)
    {
        // setsid detaches the child from its session. Each execv returns only on failure, and the
        // next path is then tried.
        setsid();
        if (fork() == 0)
        {
            char* const argv[] = { const_cast<char*> (argv0), const_cast<char*> (argument.c_str()), nullptr };
            for (const char* program : programs)
                execv (program, argv);
        }
        _exit (0);
    }

    int status = 0;
    // waitpid is retried when a signal interrupts it; only the short-lived child is waited for,
    // never the grandchild.
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return true;
#else
    return juce::URL (address).launchInDefaultBrowser();
#endif
}
