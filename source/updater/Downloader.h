#pragma once

#include "updater/Catalog.h"

#include <functional>

namespace velt::updater
{
/** Called on the download's thread after every chunk with the fraction done, in [0, 1];
        answering false cancels the transfer. Must be cheap and thread-safe. */
using DownloadProgress = std::function<bool (float)>;

/** Fetches one catalog file over HTTPS into the folder and accepts it only when its
        length and SHA-256 digest are exactly what the catalog states.

        The bytes are written to the file's name + ".part" and hashed as they arrive; only a
        checked file is moved to its final name, so a final-named file in the folder is always
        complete and verified. Blocks the calling thread for the whole transfer (never call it
        on the message thread). Answers the final file, or an empty File with the sentence to
        show in error ("cancelled" when the progress callable said stop).
    */
juce::File download (const FileRef& file, const juce::File& folder,
                     const DownloadProgress& progress, juce::String& error);

/** The name a download from this address is saved under in its folder: the address's last
        path segment (without its query) made a legal file name, or "download" when that
        leaves nothing usable ("", "." or ".."), so nothing lands outside the folder. */
juce::String downloadFileName (const juce::String& url);
}
