// codesign, as the installers and the test fixtures call it:
//   codesign --verify --deep --strict BUNDLE   exit 0 when the bundle matches its seal
//   codesign --sign - BUNDLE                   seals the bundle ad hoc (nested bundles first)
// Exit 1 when a check or the signing fails, 2 for arguments it doesn't take, as the real
// tool does; a failure prints one line on stderr. The seal is described in BundleSeal.h.

#include "BundleSeal.h"
#include "ToolMessages.h"

int main (int argc, char* argv[])
{
    using namespace velt::standins;

    auto arguments = argumentsOf (argc, argv);
    bool verify = false, deep = false, strict = false, sign = false;
    juce::String identity;
    juce::StringArray bundles;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--verify" || argument == "-v")
            verify = true;
        else if (argument == "--deep")
            deep = true;
        else if (argument == "--strict" || argument.startsWith ("--strict="))
            strict = true;
        else if (argument == "--force" || argument == "-f" || argument.startsWith ("--verbose"))
            continue;
        else if ((argument == "--sign" || argument == "-s") && i + 1 < arguments.size())
        {
            sign = true;
            identity = arguments[++i];
        }
        else if (argument.startsWithChar ('-'))
        {
            complain ("codesign", "Unknown option " + argument + ".");
            return 2;
        }
        else
            bundles.add (argument);
    }

    if (verify == sign || bundles.isEmpty())
    {
        complain ("codesign", "Usage: codesign --verify [--deep] [--strict] PATH..., or codesign --sign - PATH....");
        return 2;
    }

    if (sign && identity != "-")
    {
        complain ("codesign", identity + ": no identity found (only ad-hoc signing, \"-\", is possible here).");
        return 1;
    }

    int exitCode = 0;

    for (const auto& path : bundles)
    {
        const auto bundle = fileOf (path);
        const auto failed = sign ? seal::sign (bundle) : seal::verify (bundle, deep, strict);

        if (failed.isNotEmpty())
        {
            complain ("codesign", failed);
            exitCode = 1;
        }
    }

    return exitCode;
}
