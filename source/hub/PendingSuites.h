#pragma once

#include "hub/PagePainting.h"

#include <future>
#include <vector>

namespace velt::hub
{
/** The suites with their marks, decoded by a background job from the start of the hub, so
    that the four images (a few dozen million instructions to decode) are decoded on a
    second core while the message thread waits for the framework to learn the desktop's
    theme (it runs a settings tool and waits for it while the look is set up), instead of on
    the message thread after that wait. */
class PendingSuites final
{
public:
    /** Starts decoding in a background job; when none can start (the quit has begun, or no
        thread), take() decodes them itself. Message thread. */
    static PendingSuites start();

    /** The decoded suites, waiting for the job if it has not finished yet; once only.
        Message thread. */
    std::vector<Suite> take();

private:
    PendingSuites() = default;

    std::future<std::vector<Suite>> decoded; // invalid: decode in take()
};
}
