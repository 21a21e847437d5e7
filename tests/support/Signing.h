#pragma once

#include "PublishCore.h"

namespace velt::test
{
/** The test run's 2048-bit signing key: made once and kept in the build folder for every
    test process (making one takes a moment); sign catalogs with velt::publish::signedEnvelope and check them against its
    publicKeyText(). */
const velt::publish::SigningKey& signingKey();

/** The UTF-8 bytes of a text, as a signed document holds them. */
juce::MemoryBlock bytesOf (const juce::String& text);
}
