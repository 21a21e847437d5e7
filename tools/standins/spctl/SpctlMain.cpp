// spctl, as the replacement script calls it: "spctl --assess --type execute APP". Exit 0
// when the application's seal verifies (deep and strict) and no refusal policy is in
// force (see StandinPolicy.h); 3 when the assessment refuses it, as the real tool answers
// a rejection; 2 for arguments it doesn't take. A refusal prints one line on stderr.

#include "BundleSeal.h"
#include "StandinPolicy.h"
#include "ToolMessages.h"

int main (int argc, char* argv[])
{
    using namespace velt::standins;

    auto arguments = argumentsOf (argc, argv);
    bool assess = false;
    juce::String type = "execute";
    juce::StringArray paths;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--assess" || argument == "-a")
            assess = true;
        else if ((argument == "--type" || argument == "-t") && i + 1 < arguments.size())
            type = arguments[++i];
        else if (argument == "--verbose" || argument == "-v")
            continue;
        else if (argument.startsWithChar ('-'))
        {
            complain ("spctl", "Unknown option " + argument + ".");
            return 2;
        }
        else
            paths.add (argument);
    }

    if (! assess || type != "execute" || paths.isEmpty())
    {
        complain ("spctl", "Usage: spctl --assess --type execute PATH....");
        return 2;
    }

    const bool refusedByPolicy = assessmentRefusalFile().exists();
    int exitCode = 0;

    for (const auto& path : paths)
    {
        const auto app = fileOf (path);

        if (! app.exists())
        {
            complain ("spctl", app.getFullPathName() + ": No such file or directory.");
            exitCode = 1;
        }
        else if (auto unsigned_ = seal::verify (app, true, true); unsigned_.isNotEmpty())
        {
            complain ("spctl", app.getFullPathName() + ": rejected, because its signature doesn't verify.");
            exitCode = 3;
        }
        else if (refusedByPolicy)
        {
            complain ("spctl", app.getFullPathName() + ": rejected by the policy in " + assessmentRefusalFile().getFullPathName() + ".");
            exitCode = 3;
        }
    }

    return exitCode;
}
