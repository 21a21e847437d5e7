#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>

/** The two checks that protect what the hub installs: the catalog's RSA signature and the
    SHA-256 digest of every downloaded file. Pure functions, safe on any thread. */
namespace velt::updater
{
using Digest = std::array<std::uint8_t, 32>;

/** SHA-256 of bytes held in memory, in one call. */
Digest sha256 (const void* data, size_t size);

/** SHA-256 over data that arrives in pieces (a download as it streams in). */
class Sha256 final
{
public:
    Sha256();
    ~Sha256();

    void update (const void* data, size_t size);

    /** The digest of everything passed to update since construction or the last
            finish; the object then starts afresh. */
    Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (Sha256)
};

/** A digest as 64 lower-case hexadecimal digits. */
juce::String toHex (const Digest& digest);

/** The SHA-256 of the bytes as 64 lower-case hexadecimal digits. */
juce::String fingerprint (const void* data, size_t size);

/** True only when the signature text is the key owner's signature over exactly these
        bytes (RSA, block-type-1 padding over the bare SHA-256 digest). Never throws and
        never explains a refusal. */
bool signedBy (const juce::MemoryBlock& data, const juce::String& signature, const juce::String& publicKeyText);

/** The built-in key text: one or more public keys ("modulus-hex,exponent-hex") separated
        by ";", so a hub can trust a new key beside the old one; empty switches updates off. */
juce::String publicKey();

/** The keys of a key text: split at ";", trimmed, empty parts left out. Any thread. */
juce::StringArray publicKeys (const juce::String& keyText);
}
