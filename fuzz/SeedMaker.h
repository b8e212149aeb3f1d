#pragma once
// The frame of every seed-corpus maker: the corpus folder comes as the first
// argument, and the maker's result becomes the exit status.

#include <cstdio>
#include <functional>
#include <string>

// Runs make (folder); make returns whether every seed was written.
inline int runSeedMaker (int argc, char** argv, const std::function<bool (const std::string& folder)>& make)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s corpus-folder\n", argv[0]);
        return 1;
    }
    return make (argv[1]) ? 0 : 1;
}
