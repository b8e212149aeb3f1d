// Writes the seed corpus of fuzz_layout_scan into the folder given as
// argv[1]: the default layout and small documents with the constructs the
// parser treats specially (declarations, comments, character data,
// entities, quotes, unclosed tags).

#include "ZDefaultLayout.h"

#include <cstdio>
#include <string>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s corpus-folder\n", argv[0]);
        return 1;
    }

    const std::string seeds[] = {
        defaultLayoutXml,
        "<?xml version=\"1.0\"?><!-- c --><Player a='1'><x>t &amp; &#65; &#x42; &lt;</x><![CDATA[<y>]]></Player>",
        "<Player><Images><1>12.abcdefgh</1></Images><knob 1=\"1\" 2=\"-3\"/></Player>",
        "<r>&<a><b/></a>;</r>",
        "<r><a \"x\"><b></b></r>",
        "<r a=\"</r>\"><?p?></r>",
        "<r><a></a",
        "<!DOCTYPE r [<!ENTITY e \"v\">]><r>&e;</r>",
    };

    int count = 0;
    for (const auto& seed : seeds)
    {
        const auto path = std::string (argv[1]) + "/seed-" + std::to_string (count++) + ".xml";
        if (auto* file = std::fopen (path.c_str(), "wb"))
        {
            std::fwrite (seed.data(), 1, seed.size(), file);
            std::fclose (file);
        }
        else
        {
            return 1;
        }
    }
    return 0;
}
