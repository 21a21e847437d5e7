// ditto, as the installers call it: "ditto -x -k ZIP DEST" unpacks a zip archive into
// DEST. Exit 0 only when every entry was unpacked; 1 otherwise, with one line on stderr.

#include "SafeUnzip.h"
#include "ToolMessages.h"

int main (int argc, char* argv[])
{
    using namespace velt::standins;

    auto arguments = argumentsOf (argc, argv);
    bool extract = false, zipArchive = false;

    // The flags may come apart ("-x -k") or together ("-xk").
    while (! arguments.isEmpty() && arguments[0].startsWithChar ('-') && arguments[0].length() > 1)
    {
        for (auto letter : arguments[0].substring (1))
        {
            if (letter == 'x')
                extract = true;
            else if (letter == 'k')
                zipArchive = true;
            else
            {
                complain ("ditto", "This ditto knows only -x -k ZIP DEST, not " + arguments[0] + ".");
                return 1;
            }
        }

        arguments.remove (0);
    }

    if (! extract || ! zipArchive || arguments.size() != 2)
    {
        complain ("ditto", "Usage: ditto -x -k ZIP DEST.");
        return 1;
    }

    const auto failed = unpackZip (fileOf (arguments[0]),
                                   fileOf (arguments[1]));

    if (failed.isNotEmpty())
    {
        complain ("ditto", failed);
        return 1;
    }

    return 0;
}
