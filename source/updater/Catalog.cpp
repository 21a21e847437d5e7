#include "updater/Catalog.h"

#include "BuildSettings.h"
#include "updater/Verification.h"

#include <climits>
#include <set>
#include <utility>

namespace velt::updater
{
namespace
{
    // Documents nest a handful of levels (envelope; catalog, items, item, files, file).
    // The JSON reader recurses once per level, so a body of thousands of opening brackets
    // would exhaust a background thread's stack before any signature is checked.
    constexpr int deepestNesting = 64;

    bool nestingWithin (const juce::String& text, int limit)
    {
        int depth = 0;
        juce::juce_wchar quote = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (quote != 0)
            {
                if (c == '\\' && ! p.isEmpty())
                    p.getAndAdvance();
                else if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > limit)
                    return false;
            }
            else if (c == ']' || c == '}')
            {
                --depth;
            }
        }

        return true;
    }

    juce::var parseJson (const juce::String& text)
    {
        return nestingWithin (text, deepestNesting) ? juce::JSON::parse (text) : juce::var();
    }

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
        return object[member].toString().trim();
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
        every name derived from it. A NUL never gets this far: the JSON reader refuses it.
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

    /** Reads one file object; answers the reason it is dropped, or an empty string. */
    juce::String readFile (const juce::var& element, FileRef& file)
    {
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
                const auto reason = readFile (files->getReference (i), file);
                const auto label = "  file " + juce::String (i + 1) + " " + quoted (file.type) + " " + file.url;

                if (reason.isEmpty())
                    item.files.push_back (file);

                if (diagnostics != nullptr)
                    diagnostics->add (label + (reason.isEmpty() ? ": kept." : ": dropped, " + reason + "."));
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

    /** The checks before any item is read; answers the reason for a refusal, or an empty
        string with the inner document in `inner`. */
    juce::String openEnvelope (const juce::String& body, const juce::String& publicKeyText, juce::var& inner)
    {
        const auto envelope = parseJson (body);

        if (! envelope.isObject())
            return "The body is not a JSON object.";

        if (publicKeyText.isEmpty())
            return "The public key is empty.";

        juce::MemoryBlock signedBytes;

        if (! decodeBase64 (envelope["catalog"].toString(), signedBytes))
            return "The \"catalog\" member is missing or not strict Base64 of at least one byte.";

        if (! signedBy (signedBytes, envelope["signature"].toString(), publicKeyText))
            return "The signature does not verify with this public key.";

        const auto* utf8 = static_cast<const char*> (signedBytes.getData());

        if (! juce::CharPointer_UTF8::isValidString (utf8, (int) signedBytes.getSize()))
            return "The signed catalog is not UTF-8 text.";

        inner = parseJson (juce::String::fromUTF8 (utf8, (int) signedBytes.getSize()));

        if (! inner.isObject())
            return "The signed catalog is not a JSON object.";

        if (! inner.hasProperty ("format"))
            return "The catalog has no \"format\"; the hub reads format 1 only.";

        if (wholeNumber (inner["format"]) != 1)
            return "The catalog's format is " + inner["format"].toString().quoted() + "; the hub reads format 1 only.";

        return {};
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

Catalog parseCatalog (const juce::String& body, const juce::String& publicKeyText, juce::StringArray* diagnostics)
{
    juce::var inner;

    if (const auto refusal = openEnvelope (body, publicKeyText, inner); refusal.isNotEmpty())
    {
        if (diagnostics != nullptr)
            diagnostics->add (refusal);

        return {};
    }

    Catalog catalog;
    catalog.paused = (bool) inner.getProperty ("paused", false);
    catalog.published = inner["published"].toString();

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
