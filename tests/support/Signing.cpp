#include "Signing.h"

namespace velt::test
{
const velt::publish::SigningKey& signingKey()
{
    static const auto key = velt::publish::SigningKey::generate();
    return key;
}

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
}
