#include "Signing.h"

namespace velt::test
{
namespace
{
    /** The test key kept in the build folder, so the many test processes share one key
        instead of each making its own (which takes up to a second). Made once, by whichever
        process comes first: written under a name of its own and moved into place, so no
        process ever reads half a key. */
    velt::publish::SigningKey sharedTestKey()
    {
        const auto file = juce::File (VELT_BUILD_FOLDER).getChildFile ("test-signing-key.pem");
        juce::String error;

        if (file.existsAsFile())
            if (auto key = velt::publish::SigningKey::load (file, error); key.isValid())
                return key;

        auto made = velt::publish::SigningKey::generate();
        const auto draft = file.getSiblingFile (file.getFileName() + "." + juce::String (juce::Random().nextInt64()));

        if (made.saveNew (draft, error) && ! draft.moveFileTo (file))
            draft.deleteFile();

        return made;
    }
}

const velt::publish::SigningKey& signingKey()
{
    static const auto key = sharedTestKey();
    return key;
}

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
}
