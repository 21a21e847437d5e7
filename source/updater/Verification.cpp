#include "updater/Verification.h"

#include "BuildSettings.h"

#include <openssl/evp.h>

namespace velt::updater
{
namespace
{
    // Fetched once: an explicit fetch saves libcrypto's provider look-up on every context.
    const EVP_MD* sha256Method()
    {
        static EVP_MD* method = EVP_MD_fetch (nullptr, "SHA256", nullptr);
        return method != nullptr ? method : EVP_sha256();
    }

    void startDigest (EVP_MD_CTX* context)
    {
        const bool started = context != nullptr && EVP_DigestInit_ex (context, sha256Method(), nullptr) == 1;
        jassertquiet (started);
    }

    /*  Large inputs go in 64 KiB pieces, and the piece after the one being hashed is
        prefetched meanwhile: left to the hardware prefetcher alone, hashing a buffer of
        hundreds of MiB waits on memory and runs about a quarter slower. */
    void feed (EVP_MD_CTX* context, const void* data, size_t size)
    {
        constexpr size_t piece = 64 * 1024;
        const auto* bytes = static_cast<const unsigned char*> (data);

        for (size_t done = 0; done < size; done += piece)
        {
            const auto length = std::min (piece, size - done);

#if defined(__GNUC__) || defined(__clang__)
            for (auto ahead = done + length; ahead < std::min (size, done + length + piece); ahead += 64)
                __builtin_prefetch (bytes + ahead);
#endif

            EVP_DigestUpdate (context, bytes + done, length);
        }
    }
}

//==============================================================================
Digest sha256 (const void* data, size_t size)
{
    Sha256 hasher;
    hasher.update (data, size);
    return hasher.finish();
}

struct Sha256::Impl
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();

    Impl() { startDigest (context); }
    ~Impl() { EVP_MD_CTX_free (context); }
};

Sha256::Sha256()
    : impl (std::make_unique<Impl>())
{
}
Sha256::~Sha256() = default;

void Sha256::update (const void* data, size_t size)
{
    if (impl->context != nullptr && size > 0)
        feed (impl->context, data, size);
}

Digest Sha256::finish()
{
    Digest digest {};

    if (impl->context != nullptr)
    {
        unsigned int length = 0;
        EVP_DigestFinal_ex (impl->context, digest.data(), &length);
        startDigest (impl->context);
    }

    return digest;
}

juce::String toHex (const Digest& digest)
{
    return juce::String::toHexString (digest.data(), (int) digest.size(), 0);
}

juce::String fingerprint (const void* data, size_t size)
{
    return toHex (sha256 (data, size));
}

//==============================================================================
/*  RSA with block-type-1 padding laid directly over the 32-byte digest: the signature s,
    raised to e modulo n, must read exactly 00 01 FF..FF 00 digest over the modulus'
    length. There is deliberately no DigestInfo, so a signature from a standard
    RSASSA-PKCS1-v1_5 signer does not verify; the publisher's tool pads the same way.
    Answers true only for that exact block; every malformed input answers false.
*/
bool signedBy (const juce::MemoryBlock& data, const juce::String& signature, const juce::String& publicKeyText)
{
    if (! publicKeyText.containsChar (','))
        return false;

    juce::BigInteger modulus, exponent;
    modulus.parseString (publicKeyText.upToFirstOccurrenceOf (",", false, false).trim(), 16);
    exponent.parseString (publicKeyText.fromFirstOccurrenceOf (",", false, false).trim(), 16);

    if (modulus.isZero() || exponent.isZero())
        return false;

    const int highestBit = modulus.getHighestBit();
    const int keyBytes = (highestBit + 8) / 8;

    const auto text = signature.trim().toLowerCase();

    if (text.isEmpty() || ! text.containsOnly ("0123456789abcdef") || text.length() > 2 * keyBytes)
        return false;

    juce::BigInteger s;
    s.parseString (text, 16);

    if (s.compare (modulus) >= 0)
        return false;

    auto message = s;
    message.exponentModulo (exponent, modulus);

    juce::String expected ("0001");

    if (highestBit >= 280)
        expected << juce::String::repeatedString ("ff", keyBytes - 35);

    expected << "00" << fingerprint (data.getData(), data.getSize());

    return message.toString (16, 2 * keyBytes) == expected;
}

juce::String publicKey()
{
    return juce::String::fromUTF8 (velt::build::publicKey);
}

juce::StringArray publicKeys (const juce::String& keyText)
{
    juce::StringArray keys;
    keys.addTokens (keyText, ";", {});
    keys.trim();
    keys.removeEmptyStrings();
    return keys;
}
}
