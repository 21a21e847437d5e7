#include "PublishCore.h"
#include "TestSupport.h"
#include "updater/ChunkIndex.h"
#include "updater/Verification.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace
{
struct Run
{
    int exitCode = -1;
    juce::String out, err;
};

/** Runs velt-publish in the folder with the arguments; stdout and stderr apart. */
Run publish (const juce::File& folder, const juce::StringArray& args)
{
    const auto outFile = folder.getChildFile (".out");
    const auto errFile = folder.getChildFile (".err");

    juce::StringArray command { "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\" >\"$OUT\" 2>\"$ERR\"", "sh",
                                folder.getFullPathName(), VELT_PUBLISH_EXECUTABLE };
    command.addArray (args);

    // The shell reads the capture paths from its environment.
    ::setenv ("OUT", outFile.getFullPathName().toRawUTF8(), 1);
    ::setenv ("ERR", errFile.getFullPathName().toRawUTF8(), 1);

    Run run;
    juce::ChildProcess process;

    if (process.start (command, 0) && process.waitForProcessToFinish (60000))
        run.exitCode = (int) process.getExitCode();

    run.out = outFile.loadFileAsString();
    run.err = errFile.loadFileAsString();
    return run;
}

struct PublishTest : ::testing::Test
{
    velt::test::TempFolder folder;

    juce::File operator/ (const juce::String& name) const { return folder / name; }
};
}

//==============================================================================
TEST_F (PublishTest, keygenDescribeSignAndInspectRoundTrip)
{
    // keygen: the public key on stdout, the private key only in a 0600 file.
    const auto keygen = publish (folder.get(), { "keygen", "--out", "maker.key" });
    ASSERT_EQ (keygen.exitCode, 0) << keygen.err;
    const auto publicKey = keygen.out.trim();
    EXPECT_EQ (publicKey.upToFirstOccurrenceOf (",", false, false).length(), 512);
    EXPECT_TRUE (publicKey.fromFirstOccurrenceOf (",", false, false).containsOnly ("0123456789abcdef"));

    struct stat info
    {
    };
    ASSERT_EQ (::stat ((*this / "maker.key").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_TRUE ((*this / "maker.key").loadFileAsString().contains ("PRIVATE KEY"));
    EXPECT_FALSE ((keygen.out + keygen.err).contains ("PRIVATE"));
    (*this / "public.txt").replaceWithText (publicKey);

    // describe: digest and size of real files.
    juce::MemoryBlock zip (300001);
    juce::Random (7).fillBitsRandomly (zip.getData(), zip.getSize());
    ASSERT_TRUE ((*this / "Comp.vst3.zip").replaceWithData (zip.getData(), zip.getSize()));
    (*this / "Comp.component.zip").replaceWithText ("au bundle");

    const auto describe = publish (folder.get(), { "describe", "Comp.vst3.zip", "Comp.component.zip" });
    ASSERT_EQ (describe.exitCode, 0) << describe.err;
    auto files = juce::JSON::parse (describe.out);
    ASSERT_TRUE (files.isArray());
    ASSERT_EQ (files.size(), 2);
    EXPECT_EQ (files[0]["sha256"].toString(), velt::updater::fingerprint (zip.getData(), zip.getSize()));
    EXPECT_EQ ((juce::int64) files[0]["size"], 300001);
    EXPECT_EQ ((juce::int64) files[1]["size"], 9);

    // The publisher fills type and url in, then signs.
    files[0].getDynamicObject()->setProperty ("type", "vst3");
    files[0].getDynamicObject()->setProperty ("url", "https://updates.example/Comp.vst3.zip");
    files[1].getDynamicObject()->setProperty ("type", "au");
    files[1].getDynamicObject()->setProperty ("url", "http://updates.example/Comp.component.zip");

    auto* item = new juce::DynamicObject();
    item->setProperty ("id", "velt-comp");
    item->setProperty ("kind", "plugin");
    item->setProperty ("name", "VELT Comp");
    item->setProperty ("version", "2.0.1");
    item->setProperty ("bundleName", "VELT Comp");
    item->setProperty ("files", files);
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("format", 1);
    inner->setProperty ("published", "2025-12-01");
    // One the install script could not carry: its name holds a line break.
    auto* unsafe = new juce::DynamicObject();
    unsafe->setProperty ("id", "torvale");
    unsafe->setProperty ("kind", "app");
    unsafe->setProperty ("name", "TORVALE");
    unsafe->setProperty ("version", "2.1");
    unsafe->setProperty ("bundleName", "TORVALE\nrm -rf ~");
    unsafe->setProperty ("files", juce::Array<juce::var> { files[0] });
    inner->setProperty ("items", juce::Array<juce::var> { juce::var (item), juce::var (unsafe) });
    (*this / "inner.json").replaceWithText (juce::JSON::toString (juce::var (inner)));

    const auto sign = publish (folder.get(), { "sign", "--key", "maker.key", "inner.json" });
    ASSERT_EQ (sign.exitCode, 0) << sign.err;
    EXPECT_TRUE (sign.err.contains ("drop")) << "the http file is flagged at once";
    (*this / "catalog.json").replaceWithText (sign.out);

    const auto accepted = publish (folder.get(), { "inspect", "--public-key-file", "public.txt", "catalog.json" });
    EXPECT_EQ (accepted.exitCode, 0) << accepted.err;
    EXPECT_TRUE (accepted.out.startsWith ("Accepted"));
    EXPECT_TRUE (accepted.out.contains ("item 1 \"velt-comp\" 2.0.1: kept."));
    EXPECT_TRUE (accepted.out.contains ("file 2 \"au\" http://updates.example/Comp.component.zip: dropped, its url does not begin with \"https://\"."));
    EXPECT_TRUE (accepted.out.contains ("item 2 \"torvale\" 2.1: dropped, its bundleName \"TORVALE\\nrm -rf ~\" holds a control character.\n")) << accepted.out;

    const auto json = publish (folder.get(), { "inspect", "--json", "--public-key", publicKey, "catalog.json" });
    ASSERT_EQ (json.exitCode, 0) << json.err;
    const auto summary = juce::JSON::parse (json.out);
    EXPECT_TRUE ((bool) summary["valid"]);
    EXPECT_FALSE ((bool) summary["paused"]);
    EXPECT_EQ (summary["published"].toString(), "2025-12-01");
    ASSERT_EQ (summary["items"].size(), 1);
    EXPECT_EQ (summary["items"][0]["minimumMacOS"].toString(), "");
    ASSERT_EQ (summary["items"][0]["files"].size(), 1);
    EXPECT_EQ (summary["items"][0]["files"][0]["sha256"].toString(), files[0]["sha256"].toString());

    // One flipped byte in the signed document: refused, and said so.
    auto envelope = juce::JSON::parse (sign.out);
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, envelope["catalog"].toString()));
    auto tampered = decoded.getMemoryBlock();
    tampered[40] = (char) (tampered[40] ^ 0x01);
    envelope.getDynamicObject()->setProperty ("catalog", juce::Base64::toBase64 (tampered.getData(), tampered.getSize()));
    (*this / "tampered.json").replaceWithText (juce::JSON::toString (envelope));

    const auto refused = publish (folder.get(), { "inspect", "--public-key-file", "public.txt", "tampered.json" });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.out.startsWith ("Refused"));
    EXPECT_TRUE (refused.out.contains ("The signature does not verify with this public key."));

    const auto refusedJson = publish (folder.get(), { "inspect", "--json", "--public-key-file", "public.txt", "tampered.json" });
    EXPECT_EQ (refusedJson.exitCode, 1);
    EXPECT_FALSE ((bool) juce::JSON::parse (refusedJson.out)["valid"]);
}

TEST_F (PublishTest, badUsageAndUnreadableInputExitWithTwoAndOneLine)
{
    (*this / "existing.key").replaceWithText ("keep me");
    (*this / "garbage.key").replaceWithText ("-----BEGIN PRIVATE KEY-----\nnot base64\n-----END PRIVATE KEY-----\n");
    (*this / "inner.json").replaceWithText (R"({"format": 1})");
    (*this / "empty.json").replaceWithText ({});
    (*this / "envelope.json").replaceWithText ("{}");

    const juce::StringArray cases[] = {
        {},
        { "frobnicate" },
        { "keygen" },
        { "keygen", "--out", "existing.key" },
        { "keygen", "--out", "a.key", "--out", "b.key" },
        { "sign", "inner.json" },
        { "sign", "--key", "missing.key", "inner.json" },
        { "sign", "--key", "garbage.key", "inner.json" },
        { "sign", "--key", "inner.json", "inner.json" },
        { "sign", "--key", "existing.key", "--expires", "soon", "inner.json" },
        { "sign", "--key", "existing.key", "--expires", "2001-01-01T00:00:00Z", "inner.json" },
        { "sign", "--key", "existing.key", "--sequence", "0", "inner.json" },
        { "sign", "--key", "existing.key", "--sequence", "-4", "inner.json" },
        { "sign", "--key", "existing.key", "--sequence", "1", "--sequence", "2", "inner.json" },
        { "describe" },
        { "describe", "missing.zip" },
        { "describe", "." },
        { "chunks" },
        { "chunks", "missing.zip" },
        { "chunks", "." },
        { "chunks", "inner.json", "inner.json" },
        { "chunks", "--fast", "inner.json" },
        { "inspect", "envelope.json" },
        { "inspect", "--public-key", "ab,3", "--public-key-file", "k", "envelope.json" },
        { "inspect", "--public-key", "not a key", "envelope.json" },
        { "inspect", "--public-key", "ab,3", "missing.json" },
        { "inspect", "--public-key", "ab,3", "--verbose", "envelope.json" },
        { "inspect", "--public-key" },
    };

    for (const auto& args : cases)
    {
        const auto run = publish (folder.get(), args);
        EXPECT_EQ (run.exitCode, 2) << args.joinIntoString (" ");
        EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << run.err;
        EXPECT_TRUE (run.err.startsWith ("velt-publish: ")) << run.err;
        EXPECT_TRUE (run.out.isEmpty()) << run.out;
    }

    EXPECT_EQ ((*this / "existing.key").loadFileAsString(), "keep me");
    EXPECT_FALSE ((*this / "a.key").exists());

    const auto empty = publish (folder.get(), { "sign", "--key", "existing.key", "empty.json" });
    EXPECT_EQ (empty.exitCode, 2);
}

TEST_F (PublishTest, chunksWritesTheIndexOfAZipAndDescribeGivesTheIndexItsOwnDigest)
{
    // A real zip of a few entries, large enough for many chunks.
    juce::ZipFile::Builder builder;

    for (int entry = 0; entry < 4; ++entry)
    {
        juce::MemoryBlock content (400000 + (size_t) entry);
        juce::Random ((juce::int64) entry + 1).fillBitsRandomly (content.getData(), content.getSize());
        builder.addEntry (new juce::MemoryInputStream (content, true), 0, "TORVALE.app/Contents/Resources/sound" + juce::String (entry),
                          juce::Time (2025, 0, 1, 0, 0));
    }

    {
        juce::FileOutputStream zip (*this / "TORVALE-2.1.0.zip");
        ASSERT_TRUE (zip.openedOk());
        ASSERT_TRUE (builder.writeToStream (zip, nullptr));
    }

    const auto run = publish (folder.get(), { "chunks", "TORVALE-2.1.0.zip" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.isEmpty()) << run.err;
    const auto indexText = (*this / ".out").loadFileAsString();

    velt::updater::ChunkIndex published, expected;
    juce::String error;
    ASSERT_TRUE (velt::updater::readChunkIndex (juce::MemoryBlock (indexText.toRawUTF8(), indexText.getNumBytesAsUTF8()), published, error))
        << error;
    ASSERT_TRUE (velt::updater::indexFile (*this / "TORVALE-2.1.0.zip", expected, error)) << error;
    EXPECT_EQ (published.fileSize, (std::uint64_t) (*this / "TORVALE-2.1.0.zip").getSize());
    EXPECT_EQ (published.fileSha256, expected.fileSha256);
    EXPECT_EQ (published.chunks, expected.chunks);
    EXPECT_GT (published.chunks.size(), 10u);

    ASSERT_TRUE ((*this / ".out").copyFileTo (*this / "TORVALE-2.1.0.zip.chunks"));
    const auto describe = publish (folder.get(), { "describe", "TORVALE-2.1.0.zip.chunks" });
    ASSERT_EQ (describe.exitCode, 0) << describe.err;
    const auto files = juce::JSON::parse (describe.out);
    EXPECT_EQ (files[0]["sha256"].toString(), velt::updater::fingerprint (indexText.toRawUTF8(), indexText.getNumBytesAsUTF8()));
    EXPECT_EQ ((juce::int64) files[0]["size"], (juce::int64) indexText.getNumBytesAsUTF8());
}

TEST_F (PublishTest, anEnvelopeThatIsNotACatalogIsRefusedNotACrash)
{
    const auto key = publish (folder.get(), { "keygen", "--out", "k" }).out.trim();

    const juce::String bodies[] = {
        "",
        "{}",
        "[]",
        "\x01\x02 not json",
        juce::String::repeatedString ("{\"a\":", 50000),
        R"({"catalog": "QQ==", "signature": ")" + juce::String::repeatedString ("f", 100000) + "\"}",
    };

    for (const auto& body : bodies)
    {
        (*this / "body.json").replaceWithText (body);
        const auto run = publish (folder.get(), { "inspect", "--public-key", key, "body.json" });
        EXPECT_EQ (run.exitCode, 1) << body.substring (0, 40);
        EXPECT_TRUE (run.out.startsWith ("Refused: the hub will not use this catalog.")) << run.out;
    }
}

TEST_F (PublishTest, onlyRegularFilesThatKeepTheirSizeAreRead)
{
    const auto key = publish (folder.get(), { "keygen", "--out", "maker.key" }).out.trim();
    (*this / "inner.json").replaceWithText (R"({"format": 1})");
    ASSERT_EQ (::mkfifo ((*this / "fifo").getFullPathName().toRawUTF8(), 0600), 0);

    // A FIFO blocks a reader until someone writes; /dev/stdin reads as whatever the caller
    // has open; a file in /proc says 0 bytes and holds more.
    const juce::StringArray cases[] = {
        { "describe", "fifo" },
        { "describe", "/dev/stdin" },
        { "describe", "/proc/self/status" },
        { "sign", "--key", "maker.key", "fifo" },
        { "sign", "--key", "fifo", "inner.json" },
        { "inspect", "--public-key", key, "fifo" },
        { "inspect", "--public-key-file", "fifo", "inner.json" },
    };

    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto run = publish (folder.get(), args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.err.startsWith ("velt-publish: ")) << run.err;
        EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << run.err;
        EXPECT_TRUE (run.out.isEmpty()) << run.out;
    }
}

TEST_F (PublishTest, signWarnsOfAKeyOthersCanReadOrThatIsTooShort)
{
    (*this / "inner.json").replaceWithText (R"({"format": 1})");
    juce::String error;
    ASSERT_TRUE (velt::publish::SigningKey::generate (1024).saveNew (*this / "short.key", error)) << error;
    ASSERT_EQ (publish (folder.get(), { "keygen", "--out", "shared.key" }).exitCode, 0);
    ASSERT_EQ (::chmod ((*this / "shared.key").getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (publish (folder.get(), { "keygen", "--out", "good.key" }).exitCode, 0);

    const auto shortKey = publish (folder.get(), { "sign", "--key", "short.key", "inner.json" });
    EXPECT_EQ (shortKey.exitCode, 0);
    EXPECT_TRUE (shortKey.err.contains ("Warning: the key has only 1024 bits")) << shortKey.err;

    const auto shared = publish (folder.get(), { "sign", "--key", "shared.key", "inner.json" });
    EXPECT_EQ (shared.exitCode, 0);
    EXPECT_TRUE (shared.err.contains ("Warning: other users can read")) << shared.err;

    const auto good = publish (folder.get(), { "sign", "--key", "good.key", "inner.json" });
    EXPECT_EQ (good.exitCode, 0);
    EXPECT_FALSE (good.err.contains ("Warning")) << good.err;
}

TEST_F (PublishTest, signCarriesExpiryAndSequenceAndEveryKeyAndInspectSaysWhichVerified)
{
    const auto oldKey = publish (folder.get(), { "keygen", "--out", "old.key" }).out.trim();
    const auto newKey = publish (folder.get(), { "keygen", "--out", "new.key" }).out.trim();
    (*this / "inner.json").replaceWithText ("{\n  \"format\": 1, \"items\": []\n}\n", false, false, "\n");

    const auto before = juce::Time::currentTimeMillis();
    const auto sign = publish (folder.get(), { "sign", "--key", "old.key", "--key", "new.key", "--expires", "7d", "--sequence", "now", "inner.json" });
    ASSERT_EQ (sign.exitCode, 0) << sign.err;
    EXPECT_FALSE (sign.err.contains ("Warning")) << sign.err;
    (*this / "catalog.json").replaceWithText (sign.out);

    // Both signatures, the first also where a hub that knows one signature looks.
    const auto envelope = juce::JSON::parse (sign.out);
    ASSERT_EQ (envelope["signatures"].size(), 2);
    EXPECT_EQ (envelope["signature"].toString(), envelope["signatures"][0].toString());

    // The maker's document is signed as written, with the two members in front.
    juce::MemoryOutputStream inner;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (inner, envelope["catalog"].toString()));
    EXPECT_TRUE (inner.toString().startsWith ("{\"expires\": \"")) << inner.toString();
    EXPECT_TRUE (inner.toString().endsWith (", \n  \"format\": 1, \"items\": []\n}\n")) << inner.toString();

    // Each key alone verifies it, and inspect names the one that did.
    const struct
    {
        juce::String keys;
        const char* signedWith;
    } hubs[] = {
        { oldKey, "signed with: key 1 of 1 (modulus " },
        { newKey, "signed with: key 1 of 1 (modulus " },
        { "0f,3;" + newKey, "signed with: key 2 of 2 (modulus " },
    };

    for (const auto& hub : hubs)
    {
        const auto inspect = publish (folder.get(), { "inspect", "--public-key", hub.keys, "catalog.json" });
        EXPECT_EQ (inspect.exitCode, 0) << inspect.out << inspect.err;
        EXPECT_TRUE (inspect.out.contains (hub.signedWith)) << inspect.out;
        EXPECT_TRUE (inspect.out.contains (hub.keys.fromLastOccurrenceOf (";", false, false).substring (0, 12) + "…)")) << inspect.out;
    }

    const auto summary = juce::JSON::parse (publish (folder.get(), { "inspect", "--json", "--public-key", oldKey, "catalog.json" }).out);
    juce::int64 expires = 0;
    ASSERT_TRUE (velt::updater::readUtcTime (summary["expires"].toString(), expires)) << summary["expires"].toString();
    EXPECT_NEAR ((double) (expires - before), 7.0 * 86400000.0, 120000.0);
    EXPECT_GE ((juce::int64) summary["sequence"], before / 1000);
    EXPECT_LE ((juce::int64) summary["sequence"], juce::Time::currentTimeMillis() / 1000);
    EXPECT_EQ ((int) summary["signedWithKey"], 0);

    const auto text = publish (folder.get(), { "inspect", "--public-key", oldKey, "catalog.json" }).out;
    EXPECT_TRUE (text.contains ("expires: " + summary["expires"].toString() + ", in ")) << text;
    EXPECT_TRUE (text.contains ("sequence: " + summary["sequence"].toString() + ".")) << text;

    // Neither key: refused. A document that already says when it expires is not changed.
    const auto stranger = publish (folder.get(), { "keygen", "--out", "stranger.key" }).out.trim();
    EXPECT_EQ (publish (folder.get(), { "inspect", "--public-key", stranger, "catalog.json" }).exitCode, 1);
    (*this / "dated.json").replaceWithText (R"({"format": 1, "expires": "2030-01-01T00:00:00Z"})");
    const auto twice = publish (folder.get(), { "sign", "--key", "old.key", "--expires", "7d", "dated.json" });
    EXPECT_EQ (twice.exitCode, 1);
    EXPECT_TRUE (twice.err.contains ("already holds \"expires\"")) << twice.err;
    EXPECT_TRUE (twice.out.isEmpty());
}

TEST_F (PublishTest, inspectSaysWhereATextStopsBeingJsonAndWhenACatalogHasExpired)
{
    const auto key = publish (folder.get(), { "keygen", "--out", "maker.key" }).out.trim();

    (*this / "broken.json").replaceWithText ("{\n  \"catalog\": \"QQ==\",\n  \"signature\": \"00\",\n}\n");
    const auto broken = publish (folder.get(), { "inspect", "--public-key", key, "broken.json" });
    EXPECT_EQ (broken.exitCode, 1);
    EXPECT_TRUE (broken.out.contains ("The body is not JSON: line 4, column 1: ")) << broken.out;

    // Signed long ago with an expiry that has passed since: the hub refuses it.
    velt::updater::Catalog old;
    old.expires = juce::Time::currentTimeMillis() - 3600 * 1000;
    old.sequence = 5;
    juce::String error;
    const auto signer = velt::publish::SigningKey::load (*this / "maker.key", error);
    (*this / "old.json").replaceWithText (velt::publish::signedEnvelope (velt::publish::catalogDocument (old), signer));

    const auto expired = publish (folder.get(), { "inspect", "--public-key", key, "old.json" });
    EXPECT_EQ (expired.exitCode, 1);
    EXPECT_TRUE (expired.out.startsWith ("Refused")) << expired.out;
    EXPECT_TRUE (expired.out.contains ("which has passed: hubs refuse it as expired.")) << expired.out;
}
