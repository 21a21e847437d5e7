#include "updater/Catalog.h"

#include "BuildSettings.h"
#include "updater/StrictJson.h"
#include "updater/Verification.h"

#include <climits>
#include <set>
#include <utility>

namespace velt::updater
{
namespace
{
    bool isBase64Letter (juce::juce_wchar c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    }

    /*  Strict standard Base64: the RFC 4648 alphabet, a length that is a multiple of four,
        equals signs only as the last one or two characters, nothing else (no white space,
        no line breaks). The framework's decoder alone would let padding stand mid-text. */
    bool decodeBase64 (const juce::String& text, juce::MemoryBlock& bytes)
    {
        const int length = text.length();

        if (length == 0 || length % 4 != 0)
            return false;

        const int padding = text.endsWith ("==") ? 2 : (text.endsWith ("=") ? 1 : 0);
        int index = 0;

        for (auto p = text.getCharPointer(); index < length - padding; ++index)
            if (! isBase64Letter (p.getAndAdvance()))
                return false;

        juce::MemoryOutputStream decoded;

        if (! juce::Base64::convertFromBase64 (decoded, text))
            return false;

        bytes = decoded.getMemoryBlock();
        return ! bytes.isEmpty();
    }

    juce::String trimmedText (const juce::var& object, const char* member)
    {
        return strictJson::text (object[member]).trim();
    }

    // A JSON number too large for 64 bits arrives as a double, whose conversion to an
    // integer would be undefined; such a number is no usable size or format anyway.
    juce::int64 wholeNumber (const juce::var& value)
    {
        if (value.isDouble())
        {
            const double number = value;

            if (! (number > -9.0e18 && number < 9.0e18))
                return 0;
        }

        return (juce::int64) value;
    }

    juce::String quoted (const juce::String& text)
    {
        return "\"" + text + "\"";
    }

    // The installers and the replacement script derive names from a bundle name: the
    // bundle itself ("X.app", "X.component"), the parked old bundle (".X.app.previous"),
    // the plug-in backup ("previous-X.vst3"). The longest adds 19 bytes; the rest of this
    // room is spare, so every derived name stays within the system's limit of one name.
    constexpr int longestNameBytes = NAME_MAX - 32;

    /** The text as it can be shown on one line: control characters written as escapes.
        Like every check here, runs on the thread that parses the catalog (the refresh job,
        or the publishing tool). */
    juce::String printable (const juce::String& text)
    {
        juce::String shown;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c < 0x20 || c == 0x7f)
                shown << (c == '\n' ? "\\n" : c == '\t' ? "\\t"
                                                        : "\\x" + juce::String::toHexString ((int) c).paddedLeft ('0', 2));
            else
                shown += juce::String::charToString (c);
        }

        return shown;
    }

    /*  Installed bundles are looked for, and replaced, at a folder / name + extension, and
        the name is carried by a shell script, so a name from the catalog must be one plain
        path component the script can carry: no "/" (so no absolute path either), no "..",
        not "." and not empty; no control character (a line break ends a shell line); not
        beginning with "~" (which a path reads as a home folder); and short enough for
        every name derived from it. A NUL never gets this far: the JSON reader hands a text
        holding one on as binary data, and its item is dropped for it.
        Answers why the name is refused, or an empty string. */
    juce::String nameProblem (const juce::String& name)
    {
        if (name.isEmpty() || name == "." || name.containsChar ('/') || name.contains (".."))
            return "is not a single file name";

        for (auto p = name.getCharPointer(); ! p.isEmpty();)
            if (const auto c = p.getAndAdvance(); c < 0x20 || c == 0x7f)
                return "holds a control character";

        if (name.startsWithChar ('~'))
            return "begins with \"~\"";

        if (const auto bytes = (int) name.getNumBytesAsUTF8(); bytes > longestNameBytes)
            return "is " + juce::String (bytes) + " bytes long; the most is " + juce::String (longestNameBytes);

        return {};
    }

    /** The reason the item's bundle names would lead outside their folder or could not be
        carried by the install script, or an empty string. The bundle is named by
        "bundleName", or by "name" when that is empty. */
    juce::String bundleNameProblem (const Item& item)
    {
        if (item.bundleName.isEmpty() && item.name.isEmpty())
            return "its bundleName and name are both empty";

        for (const auto& [member, value] : { std::pair { "bundleName", item.bundleName }, std::pair { "name", item.name } })
            if (const auto problem = value.isNotEmpty() ? nameProblem (value) : juce::String(); problem.isNotEmpty())
                return "its " + juce::String (member) + " " + quoted (printable (value)) + " " + problem;

        return {};
    }

    // An index lists one line of about a hundred bytes per chunk of at least 16 KiB: a
    // file of a terabyte has one of a few gigabytes at most, and a real one is far smaller.
    constexpr juce::int64 largestChunkIndex = 64 * 1024 * 1024;

    /** Reads the file object's optional "chunks" member. The file does not depend on it:
        one that is not usable is left out (with the reason, for the diagnostics), and the
        file is then always downloaded whole. Answers the reason, or an empty string. */
    juce::String readChunks (const juce::var& member, ChunksRef& chunks)
    {
        if (member.isVoid())
            return {};

        ChunksRef read { trimmedText (member, "url"), trimmedText (member, "sha256").toLowerCase(), wholeNumber (member["size"]) };

        if (! member.isObject())
            return "its chunks member is not an object";

        if (strictJson::holdsNul (member["url"]) || ! read.url.startsWith ("https://"))
            return "its chunks url does not begin with \"https://\"";

        if (read.sha256.length() != 64 || ! read.sha256.containsOnly ("0123456789abcdef"))
            return "its chunks sha256 is not 64 hexadecimal characters";

        if (read.size <= 0 || read.size > largestChunkIndex)
            return "its chunks size is missing, not above 0 or above 64 MiB";

        chunks = read;
        return {};
    }

    /** Reads one file object; answers the reason it is dropped, or an empty string. A
        "chunks" member that cannot be used is noted in chunksNote and left out. */
    juce::String readFile (const juce::var& element, FileRef& file, juce::String& chunksNote)
    {
        chunksNote = readChunks (element["chunks"], file.chunks);

        file.type = trimmedText (element, "type");
        file.url = trimmedText (element, "url");
        file.sha256 = trimmedText (element, "sha256").toLowerCase();
        file.size = wholeNumber (element["size"]);

        if (! file.url.startsWith ("https://"))
            return "its url does not begin with \"https://\"";

        if (file.sha256.length() != 64)
            return "its sha256 has " + juce::String (file.sha256.length()) + " characters instead of 64";

        if (! file.sha256.containsOnly ("0123456789abcdef"))
            return "its sha256 is not hexadecimal";

        if (file.size <= 0)
            return "its size is missing or not above 0";

        return {};
    }

    /** Reads one item object; answers the reason it is dropped, or an empty string. */
    juce::String readItem (const juce::var& element, Item& item, juce::StringArray* diagnostics)
    {
        item.id = trimmedText (element, "id");
        item.kind = trimmedText (element, "kind");
        item.name = trimmedText (element, "name");
        item.version = trimmedText (element, "version");
        item.notes = trimmedText (element, "notes");
        item.minimumMacOS = trimmedText (element, "minimumMacOS");
        item.bundleName = trimmedText (element, "bundleName");

        if (const auto* files = element["files"].getArray())
        {
            for (int i = 0; i < files->size(); ++i)
            {
                FileRef file;
                juce::String chunksNote;
                const auto reason = readFile (files->getReference (i), file, chunksNote);
                const auto label = "  file " + juce::String (i + 1) + " " + quoted (file.type) + " " + file.url;

                if (reason.isEmpty())
                    item.files.push_back (file);

                if (diagnostics != nullptr)
                    diagnostics->add (label + (reason.isEmpty() ? ": kept" : ": dropped, " + reason)
                                      + (chunksNote.isEmpty() ? "." : "; " + chunksNote + ", so it is fetched whole."));
            }
        }

        if (item.id.isEmpty())
            return "its id is empty";

        if (item.version.isEmpty())
            return "its version is empty";

        if (const auto problem = bundleNameProblem (item); problem.isNotEmpty())
            return problem;

        if (item.files.empty())
            return "none of its files can be used";

        return {};
    }

    /** The item's text members and its files' that the hub hands on (as paths, versions,
        addresses, text on the page): a NUL in any of them would cut it short there. */
    constexpr const char* itemTexts[] = { "id", "kind", "name", "version", "notes", "minimumMacOS", "bundleName" };
    constexpr const char* fileTexts[] = { "type", "url", "sha256" };

    /** Why the item must be dropped for a NUL in one of its texts, or an empty string. */
    juce::String nulProblem (const juce::var& element)
    {
        for (const auto* member : itemTexts)
            if (strictJson::holdsNul (element[member]))
                return "its " + juce::String (member) + " holds a NUL character (\\u0000)";

        if (const auto* files = element["files"].getArray())
            for (int i = 0; i < files->size(); ++i)
                for (const auto* member : fileTexts)
                    if (strictJson::holdsNul (files->getReference (i)[member]))
                        return "the " + juce::String (member) + " of its file " + juce::String (i + 1) + " holds a NUL character (\\u0000)";

        return {};
    }

    // Each signature costs a modular exponentiation per trusted key; an envelope is
    // read before anything in it is trusted, so the work it can ask for stays small.
    constexpr int mostSignatures = 8;

    /** The envelope's signature texts: "signature", then those of "signatures", each once.
        Answers the reason for a refusal, or an empty string. */
    juce::String signatureTexts (const juce::var& envelope, juce::StringArray& texts)
    {
        if (! envelope["signature"].isVoid())
            texts.add (strictJson::text (envelope["signature"]));

        if (envelope.hasProperty ("signatures"))
        {
            const auto* list = envelope["signatures"].getArray();

            if (list == nullptr)
                return "The \"signatures\" member is not an array of signature texts.";

            for (const auto& signature : *list)
            {
                if (! signature.isString())
                    return "The \"signatures\" member is not an array of signature texts.";

                texts.addIfNotAlreadyThere (signature.toString());
            }
        }

        if (texts.size() > mostSignatures)
            return "The envelope carries more than " + juce::String (mostSignatures) + " signatures.";

        return {};
    }

    /*  The signature check of the catalog: answers the index of the first trusted key (in
        the order of the key text) under which any of the signatures verifies over exactly
        the signed bytes, or -1. One key that verifies is enough, so a maker can sign with
        an old and a new key while hubs that trust either keep working. */
    int verifyingKey (const juce::MemoryBlock& signedBytes, const juce::StringArray& signatures, const juce::StringArray& keys)
    {
        for (int k = 0; k < keys.size(); ++k)
            for (const auto& signature : signatures)
                if (signedBy (signedBytes, signature, keys[k]))
                    return k;

        return -1;
    }

    /** The checks before any item is read; answers the reason for a refusal, or an empty
        string with the inner document in `inner` and the verifying key in the catalog. */
    juce::String openEnvelope (const juce::MemoryBlock& body, const juce::String& publicKeyText, juce::var& inner,
                               Catalog& catalog)
    {
        const auto reading = strictJson::read (body.getData(), body.getSize());

        if (! reading.isJson())
            return "The body is not JSON: " + reading.where() + ".";

        const auto& envelope = reading.value;

        if (! envelope.isObject())
            return "The body is not a JSON object.";

        const auto keys = publicKeys (publicKeyText);

        if (keys.isEmpty())
            return "The public key is empty.";

        juce::MemoryBlock signedBytes;

        if (! decodeBase64 (strictJson::text (envelope["catalog"]), signedBytes))
            return "The \"catalog\" member is missing or not strict Base64 of at least one byte.";

        juce::StringArray signatures;

        if (const auto problem = signatureTexts (envelope, signatures); problem.isNotEmpty())
            return problem;

        catalog.signedWithKey = verifyingKey (signedBytes, signatures, keys);

        if (catalog.signedWithKey < 0)
            return keys.size() == 1 ? "The signature does not verify with this public key."
                                    : "No signature verifies with any of these " + juce::String (keys.size()) + " public keys.";

        const auto document = strictJson::read (signedBytes.getData(), signedBytes.getSize());

        if (! document.isJson())
            return "The signed catalog is not JSON: " + document.where() + ".";

        inner = document.value;

        if (! inner.isObject())
            return "The signed catalog is not a JSON object.";

        if (! inner.hasProperty ("format"))
            return "The catalog has no \"format\"; the hub reads format 1 only.";

        if (wholeNumber (inner["format"]) != 1)
            return "The catalog's format is " + strictJson::text (inner["format"]).quoted() + "; the hub reads format 1 only.";

        return {};
    }

    /** Reads "expires" and "sequence"; answers the reason for a refusal, or an empty string.
        Both are optional, but one that is present and unreadable refuses the catalog: read
        as absent, it would make a catalog the maker meant to expire last for ever. */
    juce::String readFreshness (const juce::var& inner, Catalog& catalog)
    {
        if (inner.hasProperty ("expires")
            && ! (inner["expires"].isString() && readUtcTime (inner["expires"].toString(), catalog.expires)))
            return "The catalog's \"expires\" is not a UTC time such as \"2026-01-08T10:00:00Z\".";

        if (inner.hasProperty ("sequence"))
        {
            const auto& value = inner["sequence"];

            // Whole numbers only: the reader hands 2.0 and 1e3 over as doubles.
            if (! (value.isInt() || value.isInt64()) || (juce::int64) value <= 0)
                return "The catalog's \"sequence\" is not a positive whole number.";

            catalog.sequence = (juce::int64) value;
        }

        return {};
    }

    /** Reads exactly `digits` decimal digits at the position; -1 when they are not there. */
    int digitsAt (const juce::String& text, int position, int digits)
    {
        int value = 0;

        for (int i = position; i < position + digits; ++i)
        {
            const auto c = text[i];

            if (c < '0' || c > '9')
                return -1;

            value = value * 10 + (int) (c - '0');
        }

        return value;
    }
}

//==============================================================================
std::optional<FileRef> Item::file (const juce::String& type) const
{
    for (const auto& candidate : files)
        if (candidate.type == type)
            return candidate;

    return std::nullopt;
}

std::optional<Item> Catalog::find (const juce::String& id) const
{
    for (const auto& candidate : items)
        if (candidate.id == id)
            return candidate;

    return std::nullopt;
}

juce::String feedUrl()
{
    const auto host = juce::String::fromUTF8 (velt::build::updateHost).trim();
    return host.isEmpty() ? juce::String() : "https://" + host + "/torvale/catalog.json";
}

bool readUtcTime (const juce::String& text, juce::int64& millisSince1970)
{
    // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z or +00:00, and nothing else.
    if (text.length() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return false;

    const int year = digitsAt (text, 0, 4), month = digitsAt (text, 5, 2), day = digitsAt (text, 8, 2);
    const int hours = digitsAt (text, 11, 2), minutes = digitsAt (text, 14, 2), seconds = digitsAt (text, 17, 2);
    int position = 19, millis = 0;

    if (text[position] == '.')
    {
        int digits = 0;

        for (++position; text[position] >= '0' && text[position] <= '9'; ++position, ++digits)
            if (digits < 3)
                millis = millis * 10 + (int) (text[position] - '0');

        if (digits == 0)
            return false;

        for (; digits < 3; ++digits)
            millis *= 10;
    }

    const auto zone = text.substring (position);

    if (zone != "Z" && zone != "+00:00")
        return false;

    constexpr int daysIn[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);

    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysIn[month - 1] || (month == 2 && day == 29 && ! leap)
        || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59)
        return false;

    millisSince1970 = juce::Time (year, month - 1, day, hours, minutes, seconds, millis, false).toMilliseconds();
    return true;
}

Catalog parseCatalog (const juce::String& body, const juce::String& publicKeyText, juce::StringArray* diagnostics)
{
    return parseCatalog (juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8()), publicKeyText, diagnostics);
}

Catalog parseCatalog (const juce::MemoryBlock& body, const juce::String& publicKeyText, juce::StringArray* diagnostics)
{
    juce::var inner;
    Catalog catalog;
    auto refusal = openEnvelope (body, publicKeyText, inner, catalog);

    if (refusal.isEmpty())
        refusal = readFreshness (inner, catalog);

    if (refusal.isNotEmpty())
    {
        if (diagnostics != nullptr)
            diagnostics->add (refusal);

        return {};
    }

    catalog.paused = (bool) inner.getProperty ("paused", false);
    catalog.published = strictJson::text (inner["published"]);

    if (const auto* items = inner["items"].getArray())
    {
        // The id and version of every item kept so far: one look-up per item, so a long
        // catalog costs no more per item than a short one.
        std::set<std::pair<juce::String, juce::String>> kept;

        for (int i = 0; i < items->size(); ++i)
        {
            Item item;
            juce::StringArray fileNotes;
            auto reason = readItem (items->getReference (i), item, diagnostics != nullptr ? &fileNotes : nullptr);

            if (const auto nul = nulProblem (items->getReference (i)); nul.isNotEmpty())
                reason = nul;

            // Two items of one id and version would be two entries downloading into one
            // folder; the first one counts.
            if (reason.isEmpty() && ! kept.emplace (item.id, item.version).second)
                reason = "it repeats the id and version of an earlier item";

            if (reason.isEmpty())
                catalog.items.push_back (item);

            if (diagnostics != nullptr)
            {
                diagnostics->add ("item " + juce::String (i + 1) + " " + quoted (item.id)
                                  + (item.version.isEmpty() ? juce::String() : " " + item.version)
                                  + (reason.isEmpty() ? ": kept." : ": dropped, " + reason + "."));
                diagnostics->addArray (fileNotes);
            }
        }
    }

    catalog.valid = true;
    return catalog;
}
}
