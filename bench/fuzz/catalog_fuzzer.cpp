// Feeds parseCatalog two kinds of input, chosen by the first byte:
//  - even: the bytes are the whole response body, as the network would hand it over, read
//    by the strict JSON reader;
//  - odd: the bytes are the inner catalog document, wrapped in an envelope that verifies,
//    so the fuzzer reaches the item and file rules behind the signature.
// The key has exponent 1, which makes the padded block its own signature: signing is free
// and every wrapped input passes the signature check. Its modulus is small (288 bits, the
// least that holds a padded digest) and even, which keeps the big-number arithmetic from
// taking most of each run: a 2048-bit odd modulus allowed about 30 inputs a second.
#include "updater/Catalog.h"
#include "updater/Verification.h"

#include <cstdint>
#include <cstdlib>

namespace
{
const juce::String identityKey = juce::String::repeatedString ("f", 71) + "e,1";

juce::String wrap (const juce::MemoryBlock& inner)
{
    const auto signature = juce::String ("0001ff00")
        + velt::updater::fingerprint (inner.getData(), inner.getSize());

    return "{\"catalog\": \"" + juce::Base64::toBase64 (inner.getData(), inner.getSize())
        + "\", \"signature\": \"" + signature + "\"}";
}

void check (bool condition)
{
    if (! condition)
        std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const juce::MemoryBlock rest (data + 1, size - 1);
    juce::StringArray notes;
    velt::updater::Catalog catalog;

    if ((data[0] & 1) == 0)
    {
        // The bytes as a response brings them.
        catalog = velt::updater::parseCatalog (rest, identityKey, &notes);
    }
    else
    {
        catalog = velt::updater::parseCatalog (wrap (rest), identityKey, &notes);
        check (catalog.valid == velt::updater::parseCatalog (wrap (rest), identityKey).valid);
    }

    // What is kept always obeys the rules, and a refusal is always explained.
    check (catalog.valid || (catalog.items.empty() && ! catalog.paused && notes.size() == 1));

    for (const auto& item : catalog.items)
    {
        check (item.id.isNotEmpty() && item.version.isNotEmpty() && ! item.files.empty());
        check (item.id == item.id.trim() && item.version == item.version.trim());

        // The bundle is named by bundleName, or by name when that is empty: one file name.
        const auto bundle = item.bundleName.isNotEmpty() ? item.bundleName : item.name;
        check (bundle.isNotEmpty() && bundle != "." && ! bundle.containsChar ('/') && ! bundle.contains (".."));

        for (const auto& file : item.files)
            check (file.url.startsWith ("https://") && file.sha256.length() == 64 && file.size > 0
                   && file.sha256.containsOnly ("0123456789abcdef"));
    }

    return 0;
}
