/*
 * Composes the marker's path under the user's Library; getChildFile creates nothing.
 */
#include "StandinPolicy.h"

#include "platform/Platform.h"

namespace velt::standins
{
juce::File assessmentRefusalFile()
{
    return platform::userLibrary().getChildFile ("VeltStandins").getChildFile ("assessment-refused");
}
}
