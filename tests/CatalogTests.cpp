/*
 * Checks how parseCatalog turns a signed JSON envelope into a Catalog, and what it refuses, drops
 * or reports on the way. The helpers build JSON text from the inside out: file objects go into
 * items, items into a document, and the document is signed with the test key and parsed against
 * the matching public key. Tests of the envelope itself instead join Base64 and signature by hand,
 * so the two can disagree. Most tests walk a table of cases, expecting either the whole catalog to
 * be refused or just one item, file or chunk index to be lost, and compare the diagnostics with
 * exact sentences.
 */
#include "Signing.h"
#include "updater/Catalog.h"

#include <gtest/gtest.h>

using velt::test::bytesOf;
using velt::updater::Catalog;
using velt::updater::parseCatalog;

namespace
{
// The result is one unbroken line in the standard alphabet with "=" padding. The envelope tests
// rely on that form when they insert a space or line break, cut a character or swap the alphabet.
juce::String base64Of (const juce::MemoryBlock& bytes)
{
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// Neither argument is checked against the other, so a test can pair a signature with text it does
// not belong to. Going through JSON::toString escapes a line break in catalogMember, which
// therefore reaches the parser inside a well-formed JSON string.
juce::String envelope (const juce::String& catalogMember, const juce::String& signature)
{
    // DynamicObject is reference counted: the juce::var made in the return statement takes hold of
    // it and deletes it when the last reference goes, so no explicit delete is needed.
    auto* object = new juce::DynamicObject();
    object->setProperty ("catalog", catalogMember);
    object->setProperty ("signature", signature);
    return juce::JSON::toString (juce::var (object));
}

// 64 hexadecimal characters in lower case. The letters among them matter, because tests pass it
// through toUpperCase() and expect this spelling back.
constexpr const char* goodDigest = "9e1d79dc38eb87e1e8adbd6733fb8c03cb93960562f20b4827207f1f5cc43b22";

/** A file object whose fields are each replaced by the given JSON text when not empty. */
juce::String fileJson (const juce::String& type, const juce::String& url = "\"https://updates.example/f.zip\"",
                       const juce::String& sha256 = "\"" + juce::String (goodDigest) + "\"", const juce::String& size = "1024")
{
    juce::String json ("{\"type\": \"" + type + "\"");

    if (url.isNotEmpty())
        json << ", \"url\": " << url;
    if (sha256.isNotEmpty())
        json << ", \"sha256\": " << sha256;
    if (size.isNotEmpty())
        json << ", \"size\": " << size;

    return json + "}";
}

// The id also serves as name and bundleName, so an id used here must be a usable file name too if
// the item is to be kept. Texts are inserted without escaping and must not hold quotes or
// backslashes; an empty file list gives "files": [].
juce::String itemJson (const juce::String& id, const juce::String& version, const juce::StringArray& files)
{
    return "{\"id\": \"" + id + "\", \"kind\": \"plugin\", \"name\": \"" + id + "\", \"version\": \"" + version
        + "\", \"bundleName\": \"" + id + "\", \"files\": [" + files.joinIntoString (", ") + "]}";
}

// Holds the signing key and its public half for the tests, so that a document signed through
// parseSigned has a good signature and its result depends on the document alone.
struct CatalogTest : ::testing::Test
{
    const velt::publish::SigningKey& key = velt::test::signingKey();
    // Must stay declared below key: members are initialised in order of declaration, and this one
    // calls key.
    const juce::String publicKey = key.publicKeyText();

    Catalog parseSigned (const juce::String& inner, juce::StringArray* diagnostics = nullptr) const
    {
        return parseCatalog (velt::publish::signedEnvelope (inner, key), publicKey, diagnostics);
    }

    // Writes only format and items, so paused, published, expires and sequence are absent and take
    // their defaults.
    Catalog parseItems (const juce::StringArray& items, juce::StringArray* diagnostics = nullptr) const
    {
        return parseSigned ("{\"format\": 1, \"items\": [" + items.joinIntoString (", ") + "]}", diagnostics);
    }

    // Keeps the catalog's order, so one comparison shows both which items survived and that they
    // were not rearranged.
    static juce::StringArray idsOf (const Catalog& catalog)
    {
        juce::StringArray ids;

        for (const auto& item : catalog.items)
            ids.add (item.id);

        return ids;
    }
};

// A refused catalog must carry nothing over from the document, not even members that were
// readable. A document with "paused": true and a good item still has to come back unpaused and
// empty.
void expectRefused (const Catalog& catalog)
{
    EXPECT_FALSE (catalog.valid);
    EXPECT_FALSE (catalog.paused);
    EXPECT_TRUE (catalog.published.isEmpty());
    EXPECT_TRUE (catalog.items.empty());
}
}

//==============================================================================
TEST_F (CatalogTest, aSignedCatalogIsReadIntoRecordsTrimmedAndInOrder)
{
    // In this raw string the \n inside notes is a JSON escape, which the parser turns into a real
    // line break. Spaces surround several values to show trimming, the first digest is in
    // capitals, "extra" is a member the parser has to pass over, and the second item's version is
    // a number.
    const auto catalog = parseSigned (R"({
        "format": 1, "paused": true, "published": "2025-12-01T10:00:00Z", "extra": {"ignored": 1},
        "items": [
            {"id": " torvale ", "kind": "app", "name": " TORVALE ", "version": " 2.1.0 ",
             "notes": "Faster start-up\nFix: crash on quit", "minimumMacOS": "13.0", "bundleName": "TORVALE",
             "files": [
                {"type": " app ", "url": " https://updates.example/torvale-2.1.0.zip ",
                 "sha256": " 9E1D79DC38EB87E1E8ADBD6733FB8C03CB93960562F20B4827207F1F5CC43B22 ", "size": 123456789012},
                {"type": "pkg", "url": "https://updates.example/torvale-2.1.0.pkg", "sha256": "9e1d79dc38eb87e1e8adbd6733fb8c03cb93960562f20b4827207f1f5cc43b22", "size": 5}]},
            {"id": "velt-comp", "kind": "vst3", "name": "VELT Comp", "version": 3, "bundleName": "VELT Comp",
             "files": [{"type": "vst3", "url": "https://updates.example/comp.zip", "sha256": "9e1d79dc38eb87e1e8adbd6733fb8c03cb93960562f20b4827207f1f5cc43b22", "size": 1}]}
        ]})");

    ASSERT_TRUE (catalog.valid);
    EXPECT_TRUE (catalog.paused);
    EXPECT_EQ (catalog.published, "2025-12-01T10:00:00Z");
    // ASSERT, not EXPECT: the lines below index the vector, so the test has to stop here when the
    // count is wrong.
    ASSERT_EQ (catalog.items.size(), 2u);

    const auto& app = catalog.items[0];
    EXPECT_EQ (app.id, "torvale");
    EXPECT_EQ (app.kind, "app");
    EXPECT_EQ (app.name, "TORVALE");
    EXPECT_EQ (app.version, "2.1.0");
    EXPECT_EQ (app.notes, "Faster start-up\nFix: crash on quit");
    EXPECT_EQ (app.minimumMacOS, "13.0");
    EXPECT_EQ (app.bundleName, "TORVALE");
    ASSERT_EQ (app.files.size(), 2u);
    EXPECT_EQ (app.files[0].type, "app");
    EXPECT_EQ (app.files[0].url, "https://updates.example/torvale-2.1.0.zip");
    EXPECT_EQ (app.files[0].sha256, goodDigest) << "trimmed and lower-cased";
    // The value is far above 4294967295, the largest 32-bit number, so it comes through whole only
    // if size is read and stored in 64 bits.
    EXPECT_EQ (app.files[0].size, 123456789012);

    EXPECT_EQ (catalog.items[1].version, "3") << "members are converted to text";
    EXPECT_TRUE (catalog.items[1].notes.isEmpty());
}

TEST_F (CatalogTest, absentOptionalMembersTakeTheirDefaultsAndNoItemsIsStillValid)
{
    // An items member that is missing, of the wrong type or empty gives the same result: a valid
    // catalog with nothing in it.
    for (const auto* inner : { R"({"format": 1})", R"({"format": 1, "items": "not an array"})", R"({"format": 1, "items": []})" })
    {
        const auto catalog = parseSigned (inner);
        EXPECT_TRUE (catalog.valid) << inner;
        EXPECT_FALSE (catalog.paused);
        EXPECT_TRUE (catalog.published.isEmpty());
        EXPECT_TRUE (catalog.items.empty());
    }
}

TEST_F (CatalogTest, aChunkIndexIsReadBesideItsFileAndAnUnusableOneLeavesTheFileWhole)
{
    const auto plain = fileJson ("vst3");
    // Cuts the closing brace from the plain file object, adds the chunks member and closes it
    // again, so the rest of the file stays identical to plain.
    const auto withChunks = [&plain] (const juce::String& member)
    { return plain.dropLastCharacters (1) + R"(, "chunks": )" + member + "}"; };
    const auto expected = parseItems ({ itemJson ("torvale", "2.1.0", { plain }) });
    // Refers into expected, which therefore has to live as long as the loop below.
    const auto& plainFile = expected.items[0].files[0];
    const juce::String digest (goodDigest);
    // The digest is in capitals for two reasons: the usable case then shows it being lower-cased,
    // and the replace call that shortens it has exactly this spelling to find.
    const juce::String good = R"({"url": "https://updates.example/f.zip.chunks", "sha256": ")" + digest.toUpperCase() + R"(", "size": 2048})";

    struct Case
    {
        juce::String member;
        bool usable;
    };

    // After the good index come a bare string in place of an object, a plain HTTP url, a
    // 63-character digest, size 0, size 67108865 (64 * 1024 * 1024 + 1) and a url holding a NUL.
    // That last one costs only the index, whereas a NUL in the file's own url drops the whole
    // item.
    const Case cases[] = {
        { good, true },
        { R"("https://updates.example/f.zip.chunks")", false },
        { good.replace ("https://", "http://"), false },
        { good.replace (digest.toUpperCase(), digest.substring (1)), false },
        { good.replace ("2048", "0"), false },
        { good.replace ("2048", "67108865"), false },
        { R"({"url": "https://updates.example/f\u0000.chunks", "sha256": ")" + digest + R"(", "size": 2048})", false },
    };

    for (const auto& c : cases)
    {
        juce::StringArray diagnostics;
        const auto catalog = parseItems ({ itemJson ("torvale", "2.1.0", { withChunks (c.member) }) }, &diagnostics);

        ASSERT_TRUE (catalog.valid) << c.member;
        ASSERT_EQ (catalog.items.size(), 1u) << c.member;
        ASSERT_EQ (catalog.items[0].files.size(), 1u) << c.member;
        // Whatever the index looks like, the file itself must match the one parsed without a
        // chunks member.
        const auto& file = catalog.items[0].files[0];
        EXPECT_EQ (file.type, plainFile.type);
        EXPECT_EQ (file.url, plainFile.url);
        EXPECT_EQ (file.sha256, plainFile.sha256);
        EXPECT_EQ (file.size, plainFile.size);

        if (c.usable)
        {
            EXPECT_EQ (file.chunks.url, "https://updates.example/f.zip.chunks");
            EXPECT_EQ (file.chunks.sha256, digest);
            EXPECT_EQ (file.chunks.size, 2048);
        }
        else
        {
            // An empty chunks.url is how a file says it has no chunk index.
            EXPECT_TRUE (file.chunks.url.isEmpty()) << c.member;
            EXPECT_TRUE (diagnostics.joinIntoString ("\n").contains ("so it is fetched whole.")) << diagnostics.joinIntoString ("\n");
        }
    }
}

TEST_F (CatalogTest, everyEnvelopeOrDocumentFaultRefusesTheWholeCatalog)
{
    // Six question marks always hold an aligned "???", whose Base64 is "Pz8/".
    const juce::String inner (R"({"format": 1, "paused": true, "pad": "??????", "items": [)" + itemJson ("a", "1.0", { fileJson ("vst3") }) + "]}");
    const auto bytes = bytesOf (inner);
    const auto base64 = base64Of (bytes);
    // Guards the "URL-safe alphabet" case: without a "/" to replace, that case could send the
    // unchanged text, which is valid.
    ASSERT_TRUE (base64.containsChar ('/'));
    const auto signature = key.sign (bytes);
    // Starting from an accepted document shows that a refusal below comes from the one thing its
    // case changes.
    ASSERT_TRUE (parseCatalog (envelope (base64, signature), publicKey).valid) << "the unchanged document";

    auto tampered = bytes;
    // Byte 20 is the "d" of "paused", and flipping 0x20 makes it "D". The text is still
    // well-formed JSON with format 1, so the signature check is what has to refuse it.
    tampered[20] = (char) (tampered[20] ^ 0x20);

    // Two Base64 texts joined: padding in the middle, though it decodes to the signed bytes.
    const auto split = base64Of (bytesOf (inner.substring (0, 10))) + base64Of (bytesOf (inner.substring (10)));

    // Signs the faulty text with the right key, so the signature passes and the refusal must come
    // from reading the document.
    const auto signedDocument = [this] (const juce::String& text)
    { return velt::publish::signedEnvelope (text, key); };
    // The bytes 0xff and 0xfe never occur in UTF-8. They go straight into a MemoryBlock to be
    // signed as they are, without passing through a juce::String.
    const char* const invalidUtf8 = "{\"format\": 1, \"published\": \"\xff\xfe\"}";
    const juce::MemoryBlock notUtf8 (invalidUtf8, strlen (invalidUtf8));

    // Each case names its own public key, since two of them differ only there. The empty catalog
    // member is signed as empty bytes, so its signature does belong to it. The two nesting cases,
    // 200000 and 100000 brackets deep, must end in an ordinary refusal and not exhaust the stack.
    const struct
    {
        const char* what;
        juce::String body;
        juce::String key;
    } cases[] = {
        { "body is not JSON", "catalog", publicKey },
        { "body is a JSON array", "[" + envelope (base64, signature) + "]", publicKey },
        { "no catalog member", "{\"signature\": \"" + signature + "\"}", publicKey },
        { "empty catalog member", envelope ("", key.sign ({})), publicKey },
        { "space inside the Base64", envelope (base64.substring (0, 8) + " " + base64.substring (8), signature), publicKey },
        { "line break inside the Base64", envelope (base64.substring (0, 76) + "\n" + base64.substring (76), signature), publicKey },
        { "padding in the middle", envelope (split, signature), publicKey },
        { "length not a multiple of 4", envelope (base64.dropLastCharacters (1), signature), publicKey },
        { "URL-safe alphabet", envelope (base64.replaceCharacters ("+/", "-_"), signature), publicKey },
        { "no signature", "{\"catalog\": \"" + base64 + "\"}", publicKey },
        { "one byte changed", envelope (base64Of (tampered), signature), publicKey },
        { "empty public key", envelope (base64, signature), {} },
        { "another key", envelope (base64, signature), velt::publish::SigningKey::generate().publicKeyText() },
        { "inner not JSON", signedDocument ("format: 1"), publicKey },
        { "inner a JSON array", signedDocument ("[{\"format\": 1}]"), publicKey },
        { "format 2", signedDocument (R"({"format": 2, "items": []})"), publicKey },
        { "format absent", signedDocument (R"({"items": []})"), publicKey },
        { "format beyond 64 bits", signedDocument (R"({"format": 1e300})"), publicKey },
        { "inner not UTF-8", envelope (base64Of (notUtf8), key.sign (notUtf8)), publicKey },
        { "nesting beyond any catalog", juce::String::repeatedString ("[", 200000), publicKey },
        { "deep nesting inside the signed document", signedDocument ("{\"format\": 1, \"x\": " + juce::String::repeatedString ("[", 100000) + "}"), publicKey },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray reasons;
        expectRefused (parseCatalog (c.body, c.key, &reasons));
        // A refusal gives a single reason and no lines about items, even when the document holds
        // some.
        EXPECT_EQ (reasons.size(), 1) << "one sentence says why";
    }
}

TEST_F (CatalogTest, filesBreakingARuleAreDroppedOneByOne)
{
    const struct
    {
        const char* what;
        juce::String file;
        bool kept;
    } cases[] = {
        { "good file", fileJson ("vst3"), true },
        { "plain HTTP", fileJson ("vst3", "\"http://updates.example/f.zip\""), false },
        { "secure scheme in capitals", fileJson ("vst3", "\"HTTPS://updates.example/f.zip\""), false },
        { "no url", fileJson ("vst3", {}), false },
        { "63-character digest", fileJson ("vst3", "\"https://u.example/a\"", "\"" + juce::String (goodDigest).dropLastCharacters (1) + "\""), false },
        { "65-character digest", fileJson ("vst3", "\"https://u.example/a\"", "\"" + juce::String (goodDigest) + "0\""), false },
        { "64 characters, not all hexadecimal", fileJson ("vst3", "\"https://u.example/a\"", "\"" + juce::String (goodDigest).replaceSection (10, 1, "g") + "\""), false },
        { "size 0", fileJson ("vst3", "\"https://u.example/a\"", "\"" + juce::String (goodDigest) + "\"", "0"), false },
        { "negative size", fileJson ("vst3", "\"https://u.example/a\"", "\"" + juce::String (goodDigest) + "\"", "-5"), false },
        { "size beyond 64 bits", fileJson ("vst3", "\"https://u.example/a\"", "\"" + juce::String (goodDigest) + "\"", "1e300"), false },
        { "no size", "{\"type\": \"vst3\", \"url\": \"https://u.example/a\", \"sha256\": \"" + juce::String (goodDigest) + "\"}", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The good "au" file keeps the item alive: an item left without a usable file is dropped,
        // and then the count could not show which file was lost. A kept case gives 2 files, a
        // dropped one 1.
        const auto catalog = parseItems ({ itemJson ("a", "1.0", { c.file, fileJson ("au") }) });
        ASSERT_TRUE (catalog.valid);
        ASSERT_EQ (catalog.items.size(), 1u);
        EXPECT_EQ (catalog.items[0].files.size(), c.kept ? 2u : 1u);
        EXPECT_EQ (catalog.items[0].files.back().type, "au") << "the good neighbour stays";
    }

    const auto upper = parseItems ({ itemJson ("a", "1.0", { fileJson ("au", "\"https://u.example/a\"", "\"" + juce::String (goodDigest).toUpperCase() + "\"") }) });
    ASSERT_EQ (upper.items.size(), 1u);
    EXPECT_EQ (upper.items[0].files[0].sha256, goodDigest) << "an upper-case digest is kept in lower case";
}

TEST_F (CatalogTest, itemsWithoutIdVersionOrAnyUsableFileAreDroppedAndTheRestRemain)
{
    // Ids and versions made only of spaces count as empty, because they are trimmed first. The
    // second "first" 1.0 is well formed but repeats the id and version of the opening item, so it
    // goes too. Entries that are not objects, or whose files member is not an array, cost only
    // themselves.
    const auto catalog = parseItems ({
        itemJson ("first", "1.0", { fileJson ("vst3") }),
        itemJson ("", "1.0", { fileJson ("vst3") }),
        itemJson ("   ", "1.0", { fileJson ("vst3") }),
        itemJson ("no-version", "", { fileJson ("vst3") }),
        itemJson ("blank-version", "  ", { fileJson ("vst3") }),
        itemJson ("no-files", "1.0", {}),
        itemJson ("only-bad-files", "1.0", { fileJson ("vst3", "\"http://u.example/a\"") }),
        "{\"id\": \"files-not-array\", \"version\": \"1.0\", \"files\": {}}",
        "\"not an object\"",
        itemJson ("first", "1.0", { fileJson ("au") }),
        itemJson ("last", "2.0", { fileJson ("au") }),
    });

    ASSERT_TRUE (catalog.valid);
    EXPECT_EQ (idsOf (catalog), juce::StringArray ("first", "last"));
}

TEST_F (CatalogTest, tenThousandItemsAreReadAtOnceAndALateRepeatIsStillDropped)
{
    juce::StringArray items;

    for (int i = 0; i < 10000; ++i)
        items.add (itemJson ("p" + juce::String (i), "1.0", { fileJson ("vst3") }));

    // The repeat carries an "au" file where the original has "vst3", so the type of items[0] shows
    // which of the two was kept.
    items.add (itemJson ("p0", "1.0", { fileJson ("au") }));
    items.add (itemJson ("p9999", "2.0", { fileJson ("au") }));

    juce::StringArray notes;
    const auto catalog = parseCatalog (velt::publish::signedEnvelope ("{\"format\": 1, \"items\": [" + items.joinIntoString (", ") + "]}", key),
                                       publicKey, &notes);

    // 10000 numbered items plus p9999 2.0 make 10001; the repeated p0 1.0 adds nothing. An item is
    // a repeat only when id and version both match.
    ASSERT_EQ (catalog.items.size(), 10001u) << "the first p0 1.0 counts; p9999 2.0 is another version";
    EXPECT_EQ (catalog.items[0].files[0].type, "vst3");
    EXPECT_EQ (catalog.items.back().version, "2.0");
    // StringArray::contains compares whole entries, so this is the complete sentence. Item numbers
    // start at 1 and follow the position in the signed document: the repeat comes after 10000
    // items and is number 10001.
    EXPECT_TRUE (notes.contains ("item 10001 \"p0\" 1.0: dropped, it repeats the id and version of an earlier item."));
}

TEST_F (CatalogTest, bundleNamesMustBeOneFileNameOrTheItemIsDroppedWithItsReason)
{
    // JSON::toString quotes and escapes both names, so line breaks, tabs and other control
    // characters reach the parser as part of the value and do not break the JSON.
    const auto named = [] (const juce::String& bundleName, const juce::String& name)
    {
        return "{\"id\": \"x\", \"version\": \"1.0\", \"name\": " + juce::JSON::toString (name)
            + ", \"bundleName\": " + juce::JSON::toString (bundleName) + ", \"files\": [" + fileJson ("vst3") + "]}";
    };

    // An empty bundleName is accepted beside a usable name, but name has to pass as well even when
    // bundleName is good. Outer spaces do no harm, and "~" is refused only at the start. The
    // length limit is 223 and counts UTF-8 bytes, not characters: 112 times "é" is only 112
    // characters but 224 bytes, so it is dropped.
    const struct
    {
        juce::String bundleName, name;
        bool kept;
    } cases[] = {
        { "VELT Comp", "VELT Comp", true },
        { "", "TORVALE", true },
        { "  Comp.v2  ", "Comp", true },
        { "../../../tmp/x/evil", "Comp", false },
        { "/tmp/x", "Comp", false },
        { "Comp", "/tmp/x", false },
        { "", "../evil", false },
        { "a/b", "Comp", false },
        { "..", "Comp", false },
        { ".", "Comp", false },
        { "   ", "  ", false },
        // Names the install script could not carry.
        { "TORVALE\nrm -rf ~", "TORVALE", false },
        { "TOR\tVALE", "TORVALE", false },
        { "TORVALE\x7f", "TORVALE", false },
        { "Comp", "Co\rmp", false },
        { "~", "TORVALE", false },
        { "~root", "TORVALE", false },
        { "TORVALE ~2", "TORVALE", true },
        { juce::String::repeatedString ("T", 223), "TORVALE", true },
        { juce::String::repeatedString ("T", 224), "TORVALE", false },
        { juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 112), "TORVALE", false }, // 224 bytes
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundleName + " | " + c.name);
        juce::StringArray notes;
        const auto catalog = parseCatalog (velt::publish::signedEnvelope ("{\"format\": 1, \"items\": [" + named (c.bundleName, c.name) + "]}", key),
                                           publicKey, &notes);
        ASSERT_TRUE (catalog.valid);
        EXPECT_EQ (catalog.items.size(), c.kept ? 1u : 0u);

        if (! c.kept)
        {
            // Indexing a StringArray out of range gives an empty string, so a missing note fails
            // this check without a crash.
            EXPECT_TRUE (notes[0].startsWith ("item 1 \"x\" 1.0: dropped, its ")) << notes[0];
        }
    }

    juce::StringArray notes;
    parseCatalog (velt::publish::signedEnvelope ("{\"format\": 1, \"items\": [" + named ("../../../tmp/x/evil", "Comp") + "]}", key), publicKey, &notes);
    EXPECT_EQ (notes[0], "item 1 \"x\" 1.0: dropped, its bundleName \"../../../tmp/x/evil\" is not a single file name.");

    // The line break is shown as the two characters \n, which keeps a diagnostic on one line. Only
    // the end of each sentence is compared, so the 240-character name need not be spelled out.
    const std::pair<juce::String, const char*> reasons[] = {
        { "TORVALE\nrm -rf ~", "its bundleName \"TORVALE\\nrm -rf ~\" holds a control character." },
        { "~", "its bundleName \"~\" begins with \"~\"." },
        { juce::String::repeatedString ("T", 240), "is 240 bytes long; the most is 223." },
    };

    for (auto& [bundleName, reason] : reasons)
    {
        // Emptied before each call so that notes[0] belongs to the name under test.
        notes.clear();
        parseCatalog (velt::publish::signedEnvelope ("{\"format\": 1, \"items\": [" + named (bundleName, "Comp") + "]}", key), publicKey, &notes);
        EXPECT_TRUE (notes[0].endsWith (reason)) << notes[0];
    }
}

TEST_F (CatalogTest, lookUpsAnswerTheFirstMatchOrNone)
{
    // The same id appears with two versions, and the first item has two "pkg" files, so both
    // look-ups have more than one match to choose from. The one that stands first in the document
    // is expected.
    const auto catalog = parseItems ({
        itemJson ("torvale", "2.0", { fileJson ("pkg", "\"https://u.example/first.pkg\""), fileJson ("pkg", "\"https://u.example/second.pkg\""), fileJson ("app") }),
        itemJson ("torvale", "1.0", { fileJson ("app") }),
    });

    const auto item = catalog.find ("torvale");
    // The optional must hold a value before the lines below dereference it, so the test stops here
    // if it is empty.
    ASSERT_TRUE (item.has_value());
    EXPECT_EQ (item->version, "2.0");
    // Ids are matched with their case, and so are file types further down. An empty id finds
    // nothing.
    EXPECT_FALSE (catalog.find ("TORVALE").has_value());
    EXPECT_FALSE (catalog.find ("").has_value());

    ASSERT_TRUE (item->file ("pkg").has_value());
    EXPECT_EQ (item->file ("pkg")->url, "https://u.example/first.pkg");
    EXPECT_FALSE (item->file ("vst3").has_value());
    EXPECT_FALSE (item->file ("PKG").has_value());
}

TEST_F (CatalogTest, diagnosticsNameEveryDroppedItemAndFileWithItsReason)
{
    juce::StringArray notes;
    const auto catalog = parseCatalog (velt::publish::signedEnvelope (
                                           "{\"format\": 1, \"items\": [" + itemJson ("comp", "1.0", { fileJson ("vst3", "\"http://u.example/a\""), fileJson ("au") })
                                               + ", " + itemJson ("gone", "", { fileJson ("au") }) + "]}",
                                           key),
                                       publicKey, &notes);

    ASSERT_TRUE (catalog.valid);
    // Comparing the whole array pins the wording, count and order: each item's line comes first,
    // then its files, indented and numbered from 1 again. Files of a dropped item are still
    // listed, and "kept" there means only that the file passed its own rules. An item without a
    // version has none in its heading.
    EXPECT_EQ (notes, juce::StringArray ({
                          "item 1 \"comp\" 1.0: kept.",
                          "  file 1 \"vst3\" http://u.example/a: dropped, its url does not begin with \"https://\".",
                          "  file 2 \"au\" https://updates.example/f.zip: kept.",
                          "item 2 \"gone\": dropped, its version is empty.",
                          "  file 1 \"au\" https://updates.example/f.zip: kept.",
                      }));
}

TEST_F (CatalogTest, aTextThatHoldsANulDropsItsItemWithThatReason)
{
    const struct
    {
        const char* what;
        juce::String item;
        const char* reason; // nullptr when the item is kept
    } cases[] = {
        { "NUL in the id", R"({"id": "comp\u0000", "version": "1.0", "bundleName": "Comp", "files": [)" + fileJson ("vst3") + "]}", "its id holds a NUL character (\\u0000)" },
        { "NUL in the bundle name", R"({"id": "comp", "version": "1.0", "bundleName": "Comp\u0000/../../evil", "files": [)" + fileJson ("vst3") + "]}", "its bundleName holds a NUL character (\\u0000)" },
        { "NUL in the version", R"({"id": "comp", "version": "9.0\u0000", "bundleName": "Comp", "files": [)" + fileJson ("vst3") + "]}", "its version holds a NUL character (\\u0000)" },
        { "NUL in a file's url", R"({"id": "comp", "version": "1.0", "bundleName": "Comp", "files": [)" + fileJson ("au") + ", " + fileJson ("vst3", R"("https://u.example/a\u0000.zip")") + "]}", "the url of its file 2 holds a NUL character (\\u0000)" },
        { "NUL in a member the hub does not read", R"({"id": "comp", "version": "1.0", "bundleName": "Comp", "x\u0000": "\u0000", "files": [)" + fileJson ("vst3") + "]}", nullptr },
        { "empty member name", R"({"id": "comp", "version": "1.0", "bundleName": "Comp", "": "", "files": [)" + fileJson ("vst3") + "]}", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray notes;
        // The good item "other" follows in each case to show that the loss stops at the item
        // holding the NUL.
        const auto catalog = parseCatalog (velt::publish::signedEnvelope ("{\"format\": 1, \"items\": [" + c.item + ", " + itemJson ("other", "1.0", { fileJson ("au") }) + "]}", key),
                                           publicKey, &notes);
        ASSERT_TRUE (catalog.valid) << notes.joinIntoString ("\n");
        EXPECT_EQ (idsOf (catalog), c.reason == nullptr ? juce::StringArray ("comp", "other") : juce::StringArray ("other"));

        if (c.reason != nullptr)
        {
            EXPECT_TRUE (notes[0].endsWith (": dropped, " + juce::String (c.reason) + ".")) << notes[0];
        }
    }
}

TEST_F (CatalogTest, aBodyThatIsNotJsonIsRefusedWithWhereItStops)
{
    const auto inner = bytesOf (R"({"format": 1, "items": []})");
    const auto base64 = base64Of (inner);
    const auto signature = key.sign (inner);

    const struct
    {
        const char* what;
        juce::String body;
        const char* refusal;
    } cases[] = {
        { "a comment in the envelope", "{\"catalog\": \"" + base64 + "\",\n /* signed */ \"signature\": \"" + signature + "\"}", "The body is not JSON: line 2, column 2: " },
        { "a second envelope after the first", envelope (base64, signature) + envelope (base64, signature), "The body is not JSON: line " },
        { "the signature member twice", "{\"catalog\": \"" + base64 + "\", \"signature\": \"" + signature + "\", \"signature\": \"00\"}", "The body is not JSON: line 1, column " },
        { "a trailing comma in the signed catalog", velt::publish::signedEnvelope (R"({"format": 1, "items": [],})", key), "The signed catalog is not JSON: line 1, column 27: " },
        { "a repeated format in the signed catalog", velt::publish::signedEnvelope ("{\"format\": 1,\n\"format\": 2}", key), "The signed catalog is not JSON: line 2, column 1: the member name \"format\" appears twice" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray notes;
        expectRefused (parseCatalog (c.body, publicKey, &notes));
        ASSERT_EQ (notes.size(), 1);
        EXPECT_TRUE (notes[0].startsWith (c.refusal)) << notes[0];
    }

    // What arrives after a NUL byte counts too: the body is read as the bytes that came.
    const auto good = velt::publish::signedEnvelope (juce::String (R"({"format": 1})"), key);
    juce::MemoryBlock withNul (good.toRawUTF8(), good.getNumBytesAsUTF8());
    // The length is given because the literal starts with NUL and would otherwise count as empty.
    // If the body were cut at that byte, the good envelope before it would be accepted.
    withNul.append ("\0{}", 3);
    juce::StringArray notes;
    expectRefused (parseCatalog (withNul, publicKey, &notes));
    EXPECT_TRUE (notes[0].contains ("NUL")) << notes[0];
}

TEST_F (CatalogTest, expiryAndSequenceAreReadOrRefuseTheCatalog)
{
    // expires is in milliseconds since 1970 in UTC, so ".25" adds 250, and 0 stands for absent or
    // refused in both numbers. 9007199254740993 is 2^53 + 1, which a double cannot hold, so
    // sequence must be read as an integer; 2.0 is refused for its form although it is whole.
    // February 29 passes in 2024 but not in 2025. The 2024 date is long past and still valid here:
    // parsing does not compare expires with the clock.
    const struct
    {
        const char* members;
        bool valid;
        juce::int64 expires, sequence;
    } cases[] = {
        { "", true, 0, 0 },
        { R"("expires": "2026-01-08T10:00:00Z", "sequence": 42)", true, 1767866400000, 42 },
        { R"("expires": "2026-01-08T10:00:00.25Z")", true, 1767866400250, 0 },
        { R"("expires": "2024-02-29T23:59:59+00:00")", true, 1709251199000, 0 },
        { R"("sequence": 9007199254740993)", true, 0, 9007199254740993 },
        { R"("expires": "2026-01-08T10:00:00")", false, 0, 0 }, // no zone: local time of whom?
        { R"("expires": "2026-01-08T10:00:00+01:00")", false, 0, 0 },
        { R"("expires": "2026-01-08 10:00:00Z")", false, 0, 0 },
        { R"("expires": "2025-02-29T10:00:00Z")", false, 0, 0 },
        { R"("expires": "2026-13-01T10:00:00Z")", false, 0, 0 },
        { R"("expires": "2026-01-08T24:00:00Z")", false, 0, 0 },
        { R"("expires": "2026-01-08T10:00:00.Z")", false, 0, 0 },
        { R"("expires": 1767866400)", false, 0, 0 },
        { R"("expires": "next week")", false, 0, 0 },
        { R"("expires": "2026-01-08T10:00:00Z\u0000")", false, 0, 0 },
        { R"("sequence": 0)", false, 0, 0 },
        { R"("sequence": -3)", false, 0, 0 },
        { R"("sequence": 2.5)", false, 0, 0 },
        { R"("sequence": 2.0)", false, 0, 0 },
        { R"("sequence": "7")", false, 0, 0 },
        { R"("sequence": 1e30)", false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.members);
        juce::StringArray notes;
        // The comma is added only when there are members before format, so the empty case becomes
        // {"format": 1}.
        const auto catalog = parseCatalog (velt::publish::signedEnvelope (juce::String ("{") + c.members + (juce::String (c.members).isEmpty() ? "" : ", ") + R"("format": 1})", key),
                                           publicKey, &notes);
        EXPECT_EQ (catalog.valid, c.valid) << notes.joinIntoString (" ");
        EXPECT_EQ (catalog.expires, c.expires);
        EXPECT_EQ (catalog.sequence, c.sequence);

        if (! c.valid)
        {
            // Each refused case holds just one of the two members, so its text tells which reason
            // to expect.
            EXPECT_TRUE (notes[0].contains (juce::String (c.members).contains ("expires") ? "\"expires\" is not a UTC time" : "\"sequence\" is not a positive whole number")) << notes[0];
        }
    }
}

TEST_F (CatalogTest, anySignatureUnderAnyTrustedKeyVerifies)
{
    const auto& oldKey = key;
    // Static keys are generated once per process and reused if the test is repeated.
    static const auto newKey = velt::publish::SigningKey::generate();
    static const auto strangerKey = velt::publish::SigningKey::generate();
    const auto inner = bytesOf (R"({"format": 1})");
    // Trusted keys form one text separated by ";". The order sets the numbers expected below: the
    // old key is 0, the new key 1.
    const auto both = oldKey.publicKeyText() + ";" + newKey.publicKeyText();

    const auto signedBy = [&] (std::vector<const velt::publish::SigningKey*> keys)
    { return velt::publish::signedEnvelope (inner, keys); };
    // Writes the "signatures" list alone, without a "signature" member, and takes it as raw JSON
    // so that a case can supply the wrong type.
    const auto withSignatures = [&] (const juce::String& signaturesJson)
    { return "{\"catalog\": \"" + base64Of (inner) + "\", \"signatures\": " + signaturesJson + "}"; };

    // signedWithKey is the position in the trusted list, not among the signatures: a document
    // signed by new then old gives 0 when the list starts with the old key. Signatures from
    // untrusted keys are passed over if another one verifies. A malformed list is refused even
    // though it holds a good signature, and so is one with nine entries whose last is good. Blank
    // entries between separators are not keys, so " ; ;" trusts nobody.
    const struct
    {
        const char* what;
        juce::String body, keys;
        int signedWithKey; // -1: refused
    } cases[] = {
        { "new key only, hub trusts both", signedBy ({ &newKey }), both, 1 },
        { "both keys, hub trusts only the old", signedBy ({ &oldKey, &newKey }), oldKey.publicKeyText(), 0 },
        { "both keys, hub trusts only the new", signedBy ({ &oldKey, &newKey }), " " + newKey.publicKeyText() + " ; ", 0 },
        { "both keys, hub trusts both", signedBy ({ &newKey, &oldKey }), both, 0 },
        { "only \"signatures\", new key", withSignatures ("[\"" + newKey.sign (inner) + "\"]"), both, 1 },
        { "neither key", signedBy ({ &strangerKey }), both, -1 },
        { "a stranger in \"signature\", the old key trusted", signedBy ({ &strangerKey, &newKey }), oldKey.publicKeyText(), -1 },
        { "\"signatures\" not an array", withSignatures ("\"" + oldKey.sign (inner) + "\""), both, -1 },
        { "\"signatures\" holding a number", withSignatures ("[\"" + oldKey.sign (inner) + "\", 7]"), both, -1 },
        { "more signatures than any maker needs", withSignatures ("[\"01\", \"02\", \"03\", \"04\", \"05\", \"06\", \"07\", \"08\", \"" + oldKey.sign (inner) + "\"]"), both, -1 },
        { "keys that are only separators", signedBy ({ &oldKey }), " ; ;", -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray notes;
        const auto catalog = parseCatalog (c.body, c.keys, &notes);
        // Validity and key number have to agree: 0 or more means accepted, -1 refused.
        EXPECT_EQ (catalog.valid, c.signedWithKey >= 0) << notes.joinIntoString (" ");
        EXPECT_EQ (catalog.signedWithKey, c.signedWithKey);
    }
}
