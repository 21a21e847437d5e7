#pragma once

#include "updater/Catalog.h"

#include <openssl/types.h>

#include <vector>

/** The publisher's side of the signed catalog, shared by velt-publish and the tests: making
    a key pair, signing an inner catalog document into the envelope the hub fetches, and
    describing files for the catalog.

    Typical use in a test:

        auto key = velt::publish::SigningKey::generate();
        auto body = velt::publish::signedEnvelope (R"({"format": 1, "items": []})", key);
        auto catalog = velt::updater::parseCatalog (body, key.publicKeyText());

    The signature is the one the hub checks: block-type-1 padding laid over the bare
    SHA-256 digest of the inner bytes (no DigestInfo), written in hexadecimal.
*/
namespace velt::publish
{
/** A private RSA key held in memory. Never printed; saved only by saveNew. */
class SigningKey final
{
public:
    SigningKey() = default;
    ~SigningKey();
    SigningKey (SigningKey&& other) noexcept;
    SigningKey& operator= (SigningKey&& other) noexcept;

    /** A fresh key from the system's random source; invalid if generation failed. */
    static SigningKey generate (int bits = 2048);

    /** Reads a PEM private key (as saveNew writes it); invalid with a sentence in error
            when the file cannot be read or holds no unencrypted RSA private key. */
    static SigningKey load (const juce::File& file, juce::String& error);

    bool isValid() const noexcept { return key != nullptr; }

    /** Writes the key as PEM to a new file with mode 0600. Refuses to replace an
            existing file, so a key that signed shipped catalogs is never lost. */
    bool saveNew (const juce::File& file, juce::String& error) const;

    /** The size of the modulus in bits; 0 when the key is invalid. */
    int bits() const;

    /** "modulus-hex,exponent-hex", the form of the VELT_PUBLIC_KEY build setting. */
    juce::String publicKeyText() const;

    /** The hexadecimal signature over the bytes; empty when the key is invalid. */
    juce::String sign (const juce::MemoryBlock& data) const;

private:
    explicit SigningKey (EVP_PKEY* owned) noexcept
        : key (owned)
    {
    }

    EVP_PKEY* key = nullptr;

    JUCE_DECLARE_NON_COPYABLE (SigningKey)
};

/** {"catalog": Base64 of the inner bytes, "signature": hex}, as JSON text. */
juce::String signedEnvelope (const juce::MemoryBlock& inner, const SigningKey& key);

/** The same for an inner document given as text (signed as its UTF-8 bytes). */
juce::String signedEnvelope (const juce::String& innerJson, const SigningKey& key);

/** Signed with every key, in order: "signature" holds the first key's signature (the one
        hubs that know a single signature read), "signatures" all of them. With one key this
        is the envelope above. */
juce::String signedEnvelope (const juce::MemoryBlock& inner, const std::vector<const SigningKey*>& keys);

/** Puts "expires" (when not 0) and "sequence" (when not 0) in front of the inner
        document's first member, leaving every other byte of it as the maker wrote it. False
        with a sentence in error when the document is not a JSON object or already holds
        one of the two. */
bool addFreshness (juce::MemoryBlock& inner, juce::int64 expiresMs, juce::int64 sequence, juce::String& error);

/** Reads an expiry as the maker gives it: a span from now ("7d", "36h", "90m") or a UTC
        time ("2026-01-08T10:00:00Z"); false when it is neither or lies in the past. */
bool readExpiry (const juce::String& text, juce::int64 nowMs, juce::int64& expiresMs);

/** Milliseconds since 1970 as a UTC time in the form "expires" takes, to the second. */
juce::String utcText (juce::int64 millisSince1970);

/** The inner catalog document for a catalog record ("format": 1 and its fields, with
        "expires" and "sequence" when they are not 0), so tests can build catalogs from
        records. */
juce::String catalogDocument (const velt::updater::Catalog& catalog);

/** What the hub accepted, as {"valid", "paused", "published", "expires", "sequence",
        "signedWithKey", "items": [...]} ("expires" as a UTC time or null, "sequence" 0 and
        "signedWithKey" -1 when absent). */
juce::var catalogSummary (const velt::updater::Catalog& catalog);

/** A catalog file object for a file on disk: its "sha256" and "size", with "type" and
        "url" left empty for the publisher. A void var and a sentence in error when the
        file cannot be read, is not a regular file or changes size while it is read. */
juce::var describeFile (const juce::File& file, juce::String& error);

/** Reads a file the tool was given, whole. Only a regular file that keeps its size while
        it is read: a FIFO would block for ever, /dev/stdin or a file in /proc reads as
        something other than what its size says, and a file being rewritten would be
        described or signed half old, half new. False with a sentence in error otherwise. */
bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes, juce::String& error);
}
