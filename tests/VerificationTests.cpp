/*
 * Checks the SHA-256 digest and the RSA signature check that signedBy makes over it. The digest is
 * held to published vectors first and then to itself when fed in pieces, since every signature
 * test rests on it. The signature tests share a fixture that signs one small JSON text with the
 * test key, and each then varies a single input: the signature's spelling, the key text or the
 * signed bytes. The last two pin the padded block itself, once by hand with an exponent of 1 and
 * once against the openssl tool, which must be installed.
 */
#include "Signing.h"
#include "TestSupport.h"
#include "updater/Verification.h"

#include <gtest/gtest.h>

using velt::test::bytesOf;
using velt::updater::fingerprint;
using velt::updater::signedBy;

namespace
{
// Gives lower-case digits with no separators (group size 0), the form signedBy takes. A file that
// cannot be read gives an empty text, which signedBy refuses.
juce::String hexOfFile (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return juce::String::toHexString (data.getData(), (int) data.getSize(), 0);
}

/** Runs a command and answers its exit code (-1 when it could not start). */
int runTool (const juce::StringArray& command)
{
    juce::ChildProcess process;

    // Stream flags of 0 ask for neither output nor error text, so the tool cannot stall on a pipe
    // that nobody reads.
    if (! process.start (command, 0))
        return -1;

    process.waitForProcessToFinish (60000);
    return (int) process.getExitCode();
}

struct SignatureTest : ::testing::Test
{
    // Members are initialised in the order they are declared, so key and data must stay above the
    // texts derived from them.
    const velt::publish::SigningKey& key = velt::test::signingKey();
    const juce::String publicKey = key.publicKeyText();
    const juce::MemoryBlock data = bytesOf (R"({"format": 1, "items": []})");
    const juce::String signature = key.sign (data);

    // The public key text is the modulus, a comma and the exponent, both in hex; these two split
    // it so that tests can put broken keys together from good halves.
    juce::String modulusHex() const { return publicKey.upToFirstOccurrenceOf (",", false, false); }
    juce::String exponentHex() const { return publicKey.fromFirstOccurrenceOf (",", false, false); }
};
}

//==============================================================================
TEST (Sha256, matchesTheStandardTestVectors)
{
    // The 56-byte input leaves no room in its 64-byte block for the marker byte and the 8-byte
    // length (56 + 1 + 8 = 65), so padding spills into a second block. The million bytes fill
    // exactly 15625 blocks, so there the padding stands in a block of its own.
    const struct
    {
        std::string input;
        const char* digest;
    } vectors[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };

    for (const auto& v : vectors)
        EXPECT_EQ (fingerprint (v.input.data(), v.input.size()), v.digest) << "input of " << v.input.size() << " bytes";
}

TEST (Sha256, incrementalHashingInAnyPiecesEqualsTheOneCallDigest)
{
    juce::MemoryBlock data (200000);
    juce::Random random (42);
    random.fillBitsRandomly (data.getData(), data.getSize());
    const auto* bytes = static_cast<const char*> (data.getData());
    const auto whole = velt::updater::sha256 (bytes, data.getSize());

    // The sizes sit around the 64-byte block: 55 is the longest message whose padding still fits
    // in one block, 63 to 65 leave the buffer just short, full or just over, and 199999 leaves a
    // single byte for the second call.
    for (const size_t piece : { size_t (1), size_t (55), size_t (63), size_t (64), size_t (65), size_t (4096), size_t (199999) })
    {
        velt::updater::Sha256 hasher;

        for (size_t done = 0; done < data.getSize(); done += piece)
            hasher.update (bytes + done, std::min (piece, data.getSize() - done));

        EXPECT_EQ (hasher.finish(), whole) << "pieces of " << piece;

        // After finish the object starts afresh.
        hasher.update ("abc", 3);
        EXPECT_EQ (velt::updater::toHex (hasher.finish()), fingerprint ("abc", 3));
    }
}

//==============================================================================
TEST_F (SignatureTest, theKeyOwnersSignatureVerifiesInEveryAcceptedSpelling)
{
    ASSERT_TRUE (key.isValid());
    // 512 hex digits are 256 bytes; the digit counts in the tests below rest on this key length.
    ASSERT_EQ (modulusHex().length(), 512);

    const juce::String spellings[] = {
        signature,
        signature.toUpperCase(),
        "  " + signature + " \n",
        "\r\n\t" + signature.toUpperCase() + "\n\n",
    };

    for (const auto& text : spellings)
        EXPECT_TRUE (signedBy (data, text, publicKey)) << text;
}

TEST_F (SignatureTest, leadingZeroDigitsMayBeLeftOutButNotAddedBeyondTheKeyLength)
{
    // Find data whose signature starts with a zero byte, so it can be written shorter.
    juce::MemoryBlock padded;
    juce::String withZeros;

    // At least about one signature in 256 starts with a zero byte, so 4000 tries practically
    // always find one. Should none turn up, the assertion after the loop stops the test.
    for (int i = 0; i < 4000 && ! withZeros.startsWith ("00"); ++i)
    {
        padded = bytesOf ("catalog " + juce::String (i));
        withZeros = key.sign (padded);
    }

    ASSERT_TRUE (withZeros.startsWith ("00"));
    ASSERT_EQ (withZeros.length(), 512);

    EXPECT_TRUE (signedBy (padded, withZeros, publicKey));
    // Trimming takes off every leading zero, so an odd number of digits may be left; that must
    // verify too.
    EXPECT_TRUE (signedBy (padded, withZeros.trimCharactersAtStart ("0"), publicKey));

    EXPECT_TRUE (signedBy (data, signature, publicKey));
    // The extra zeros leave the number unchanged, so it is the length alone that refuses these
    // two.
    EXPECT_FALSE (signedBy (data, "00" + signature, publicKey)) << "514 digits for a 256-byte key";
    EXPECT_FALSE (signedBy (data, "0" + signature, publicKey)) << "513 digits for a 256-byte key";
}

TEST_F (SignatureTest, malformedSignaturesAreRefused)
{
    // The cases with "g" and with the accented letter keep the length at 512 characters, so only
    // the wrong character can refuse them.
    const juce::String bad[] = {
        "",
        "   \n",
        signature.substring (0, 200) + " " + signature.substring (200),
        "0x" + signature,
        signature.replaceSection (10, 1, "g"),
        signature + "h",
        "-" + signature,
        signature.substring (0, 256) + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")) + signature.substring (257),
    };

    for (const auto& text : bad)
        EXPECT_FALSE (signedBy (data, text, publicKey)) << text;
}

// Adding the modulus to a signature gives the same result modulo the modulus, so only values below
// it count. The modulus itself is the first value out of range.
TEST_F (SignatureTest, aSignatureNotBelowTheModulusIsRefused)
{
    juce::BigInteger modulus;
    modulus.parseString (modulusHex(), 16);
    auto above = modulus;
    above += 12345;

    EXPECT_FALSE (signedBy (data, modulusHex(), publicKey));
    EXPECT_FALSE (signedBy (data, above.toString (16), publicKey));
}

TEST_F (SignatureTest, malformedKeysAreRefused)
{
    const juce::String keys[] = {
        "",
        modulusHex(),
        modulusHex() + ",",
        modulusHex() + ",0",
        modulusHex() + ",000",
        "0," + exponentHex(),
        "," + exponentHex(),
    };

    for (const auto& k : keys)
        EXPECT_FALSE (signedBy (data, signature, k)) << k;

    EXPECT_TRUE (signedBy (data, signature, " " + modulusHex() + " , " + exponentHex() + " ")) << "parts are trimmed";
    // This key is well formed, so the refusal comes from the signature check and not from parsing.
    EXPECT_FALSE (signedBy (data, signature, velt::publish::SigningKey::generate().publicKeyText())) << "another key";
}

TEST_F (SignatureTest, changingAnyByteOfTheSignedDataBreaksTheSignature)
{
    // Takes every fifth byte; the text has 26, so bytes 0, 5, 10, 15, 20 and 25 are tried, the
    // first and the last among them. Flipping the lowest bit always changes the byte.
    for (size_t i = 0; i < data.getSize(); i += 5)
    {
        auto changed = data;
        changed[i] = (char) (changed[i] ^ 0x01);
        EXPECT_FALSE (signedBy (changed, signature, publicKey)) << "byte " << i;
    }

    auto longer = data;
    // A trailing space means nothing in JSON, yet the signature covers the bytes and not their
    // meaning.
    longer.append (" ", 1);
    EXPECT_FALSE (signedBy (longer, signature, publicKey));
}

TEST_F (SignatureTest, blockIsOneZeroOneThenFfPaddingThenZeroThenTheBareDigest)
{
    // With the exponent 1 the signature is the padded block itself, which pins the layout:
    // 00 01, 221 bytes of FF for a 256-byte modulus, 00, the 32 digest bytes.
    const auto identityKey = juce::String::repeatedString ("f", 512) + ",1";
    const auto digest = fingerprint (data.getData(), data.getSize());
    const auto block = "0001" + juce::String::repeatedString ("ff", 221) + "00" + digest;

    EXPECT_TRUE (signedBy (data, block, identityKey));

    const juce::String digestInfo ("3031300d060960864801650304020105000420");
    // The prefix is 19 bytes, so the padding shrinks by as many: 2 + 202 + 1 + 19 + 32 = 256. With
    // equal lengths, only the layout can decide.
    const auto standardBlock = "0001" + juce::String::repeatedString ("ff", 202) + "00" + digestInfo + digest;
    ASSERT_EQ (standardBlock.length(), block.length());
    EXPECT_FALSE (signedBy (data, standardBlock, identityKey)) << "a DigestInfo prefix is not this scheme";
    // One FF fewer and one zero more keep the block at 256 bytes, so this shows that the padding
    // must have its full length.
    EXPECT_FALSE (signedBy (data, "0001" + juce::String::repeatedString ("ff", 220) + "0000" + digest, identityKey));
}

TEST_F (SignatureTest, opensslRawPaddingVerifiesAndAStandardPkcs1SignatureIsRefused)
{
    velt::test::TempFolder folder;
    const auto keyFile = folder / "key.pem";
    const auto dataFile = folder / "catalog.json";
    const auto digestFile = folder / "digest.bin";
    juce::String error;

    ASSERT_TRUE (key.saveNew (keyFile, error)) << error;
    ASSERT_TRUE (dataFile.replaceWithData (data.getData(), data.getSize()));
    const auto digest = velt::updater::sha256 (data.getData(), data.getSize());
    // The file holds the 32 raw digest bytes, not their hex text, because pkeyutl pads and signs
    // its input as it stands.
    ASSERT_TRUE (digestFile.replaceWithData (digest.data(), digest.size()));

    // Another implementation of the same scheme: block type 1 over the bare digest.
    ASSERT_EQ (runTool ({ "openssl", "pkeyutl", "-sign", "-inkey", keyFile.getFullPathName(),
                          "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", digestFile.getFullPathName(),
                          "-out", (folder / "raw.sig").getFullPathName() }),
               0);
    EXPECT_TRUE (signedBy (data, hexOfFile (folder / "raw.sig"), publicKey));

    // RSASSA-PKCS1-v1_5 with SHA-256 wraps the digest in a DigestInfo: not accepted.
    ASSERT_EQ (runTool ({ "openssl", "dgst", "-sha256", "-sign", keyFile.getFullPathName(),
                          "-out", (folder / "standard.sig").getFullPathName(), dataFile.getFullPathName() }),
               0);
    const auto standard = hexOfFile (folder / "standard.sig");
    // Makes sure that openssl wrote a full-length signature, so the refusal below is not merely
    // that of an empty or short text.
    ASSERT_EQ (standard.length(), 512);
    EXPECT_FALSE (signedBy (data, standard, publicKey));
}
