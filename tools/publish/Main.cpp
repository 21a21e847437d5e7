// velt-publish: the maker's tool for the signed update catalog.
//
//   velt-publish keygen --out KEYFILE
//   velt-publish sign --key KEYFILE [--key KEYFILE...] [--expires SPAN|TIME] [--sequence N|now] INNER.json
//   velt-publish describe FILE...
//   velt-publish chunks FILE > FILE.chunks
//   velt-publish inspect (--public-key TEXT | --public-key-file FILE) [--json] ENVELOPE
//
// Exit status: 0 on success (inspect: accepted), 1 when the work failed (inspect: refused),
// 2 on a usage error or an unreadable input, with one line on standard error.

#include "PublishCore.h"
#include "updater/CatalogCheck.h"
#include "updater/ChunkIndex.h"
#include "updater/Verification.h"

#include <iostream>
#include <map>
#include <sys/stat.h>

namespace
{
constexpr int succeeded = 0;
constexpr int failed = 1;
constexpr int badUsage = 2;

const char* const usage =
    "usage: velt-publish keygen --out KEYFILE\n"
    "       velt-publish sign --key KEYFILE [--key KEYFILE...] [--expires SPAN|TIME] [--sequence N|now] INNER.json\n"
    "       velt-publish describe FILE...\n"
    "       velt-publish chunks FILE > FILE.chunks\n"
    "       velt-publish inspect (--public-key TEXT | --public-key-file FILE) [--json] ENVELOPE\n";

void out (const juce::String& text) { std::cout << text.toRawUTF8() << '\n'; }
// Messages go to standard error, so a key, envelope or index on standard output can be redirected
// to a file without them.
void err (const juce::String& text) { std::cerr << text.toRawUTF8() << '\n'; }

int usageError (const juce::String& message)
{
    err ("velt-publish: " + message + " (velt-publish --help shows the usage.)");
    return badUsage;
}

int unreadable (const juce::String& message)
{
    err ("velt-publish: " + message);
    return badUsage;
}

/** Options of one command: "--name value" pairs, "--flag"s and the remaining operands.
    An option named in `repeatable` may come more than once; each value is kept in order. */
struct Arguments
{
    juce::StringPairArray values;
    // Every value option is recorded here, repeatable or not. After "--key a --key b" this holds a
    // and b, while values holds only b.
    std::map<juce::String, juce::StringArray> repeated;
    juce::StringArray flags, operands;
    // Empty after a complete parse. Parsing stops at the first problem, so callers test this
    // before they rely on the other members.
    juce::String problem;

    // Reads left to right. Names are matched with their dashes, and the dashed name is also the
    // key that callers look up.
    Arguments (const juce::StringArray& args, const juce::StringArray& valueOptions, const juce::StringArray& flagOptions,
               const juce::StringArray& repeatable = {})
    {
        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            if (valueOptions.contains (arg))
            {
                // The word after a value option is its value whatever it looks like: "--expires
                // --key" takes "--key" as the expiry.
                if (i + 1 >= args.size())
                    problem = arg + " needs a value.";
                else if (values.containsKey (arg) && ! repeatable.contains (arg))
                    problem = arg + " is given twice.";
                else
                {
                    // Stored before the next line moves i on to the value. In the other order,
                    // this line would pick up the word after the value.
                    repeated[arg].add (args[i + 1]);
                    values.set (arg, args[++i]);
                }
            }
            else if (flagOptions.contains (arg))
            {
                flags.addIfNotAlreadyThere (arg);
            }
            else if (arg.startsWith ("--"))
            {
                problem = "unknown option " + arg + ".";
            }
            else
            {
                // A word with a single dash, such as "-x", counts as an operand too.
                operands.add (arg);
            }

            if (problem.isNotEmpty())
                return;
        }
    }
};

//==============================================================================
int keygen (const juce::StringArray& args)
{
    const Arguments a (args, { "--out" }, {});

    if (a.problem.isNotEmpty() || ! a.operands.isEmpty() || ! a.values.containsKey ("--out"))
        return usageError (a.problem.isNotEmpty() ? a.problem : "keygen takes --out KEYFILE and nothing else.");

    const juce::File keyFile (juce::File::getCurrentWorkingDirectory().getChildFile (a.values["--out"]));

    // Also true for a folder of that name; the command ends before a key is generated.
    if (keyFile.exists())
        return unreadable (keyFile.getFullPathName() + " already exists; keygen never replaces a key.");

    const auto key = velt::publish::SigningKey::generate();

    if (! key.isValid())
    {
        err ("velt-publish: couldn't generate an RSA key.");
        return failed;
    }

    juce::String error;

    if (! key.saveNew (keyFile, error))
    {
        err ("velt-publish: " + error);
        return failed;
    }

    // Printed only after saveNew has succeeded, so no public key is handed out whose private key
    // failed to reach the disk.
    out (key.publicKeyText());
    err ("Private key written to " + keyFile.getFullPathName() + " (mode 0600); keep it secret."
                                                                 " The line above is the public key for VELT_PUBLIC_KEY.");
    return succeeded;
}

/** The key signs what every hub trusts: say so when others may read it or when it is too
    short to stand up to factoring. Signing goes ahead; the maker decides. */
void warnAboutKey (const juce::File& keyFile, const velt::publish::SigningKey& key)
{
    // The struct keyword selects the type over the function of the same name, and the empty braces
    // zero the fields.
    struct stat info
    {
    };

    // Tests the read bits of group and others: modes 0640 and 0644 warn, 0600 does not. If stat
    // fails, this warning is skipped.
    if (::stat (keyFile.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0)
        err ("Warning: other users can read " + keyFile.getFullPathName() + "; chmod 600 it and consider the key exposed.");

    if (key.bits() < 2048)
        err ("Warning: the key has only " + juce::String (key.bits()) + " bits; use one of 2048 bits or more (velt-publish keygen makes one).");
}

/** A file named on the command line, as text. */
bool readText (const juce::File& file, juce::String& text, juce::String& error)
{
    juce::MemoryBlock bytes;

    if (! velt::publish::readWholeFile (file, bytes, error))
        return false;

    text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    return true;
}

/** Reads --sequence: a positive whole number, or "now" for the seconds since 1970, which
    rise with every publication without the maker keeping count. */
bool readSequence (const juce::String& text, juce::int64& sequence)
{
    // At most 18 digits always fit in 64 bits, so the conversion can't overflow. Signs, spaces and
    // an empty text are refused, and "0" passes this test but fails the one at the end.
    if (text == "now")
        sequence = juce::Time::currentTimeMillis() / 1000;
    else if (text.isNotEmpty() && text.length() <= 18 && text.containsOnly ("0123456789"))
        sequence = text.getLargeIntValue();
    else
        return false;

    return sequence > 0;
}

// Works through options, keys, content and freshness before it signs, then reads its own result
// back. The envelope is printed last, so a run that fails leaves standard output empty.
int sign (const juce::StringArray& args)
{
    const Arguments a (args, { "--key", "--expires", "--sequence" }, {}, { "--key" });

    if (a.problem.isNotEmpty() || a.operands.size() != 1 || ! a.values.containsKey ("--key"))
        return usageError (a.problem.isNotEmpty() ? a.problem : "sign takes --key KEYFILE (one or more) and one INNER.json.");

    // 0 means "not given" for both; readSequence never accepts 0, and the closing note tests
    // expires for it.
    juce::int64 expires = 0, sequence = 0;

    if (a.values.containsKey ("--expires") && ! velt::publish::readExpiry (a.values["--expires"], juce::Time::currentTimeMillis(), expires))
        return usageError ("--expires takes a span from now (7d, 36h, 90m) or a UTC time to come (2026-01-08T10:00:00Z).");

    if (a.values.containsKey ("--sequence") && ! readSequence (a.values["--sequence"], sequence))
        return usageError ("--sequence takes a positive whole number, or now (the seconds since 1970).");

    std::vector<velt::publish::SigningKey> keys;
    juce::String error;

    // The map's at() throws for a missing entry; the check on the operands above has made sure
    // that "--key" is there.
    for (const auto& path : a.repeated.at ("--key"))
    {
        const auto keyFile = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        // One key that doesn't load ends the command, so the envelope is signed with all the keys
        // named or not made at all.
        keys.push_back (velt::publish::SigningKey::load (keyFile, error));

        if (! keys.back().isValid())
            return unreadable (error);

        warnAboutKey (keyFile, keys.back());
    }

    const auto innerFile = juce::File::getCurrentWorkingDirectory().getChildFile (a.operands[0]);
    juce::MemoryBlock inner;

    if (! velt::publish::readWholeFile (innerFile, inner, error))
        return unreadable (error);

    if (inner.isEmpty())
        return unreadable (innerFile.getFullPathName() + " is empty; there is nothing to sign.");

    // Has to come before signedEnvelope, which signs inner as this call leaves it.
    if (! velt::publish::addFreshness (inner, expires, sequence, error))
    {
        err ("velt-publish: " + error);
        return failed;
    }

    // Holds pointers into keys, which is complete by now. Adding a key after this point could move
    // the elements and leave the pointers dangling.
    std::vector<const velt::publish::SigningKey*> signers;
    juce::StringArray publicKeys;

    for (const auto& key : keys)
    {
        signers.push_back (&key);
        publicKeys.add (key.publicKeyText());
    }

    const auto envelope = velt::publish::signedEnvelope (inner, signers);

    // signedEnvelope has no error argument, so its text is searched instead. It must contain a
    // signature field with exactly this spacing and no empty string anywhere; a change to the
    // envelope's format has to keep to this or change the test.
    if (! envelope.contains ("\"signature\": \"") || envelope.contains ("\"\""))
    {
        err ("velt-publish: couldn't sign with this key.");
        return failed;
    }

    // Signing is not blocked by content, but the publisher hears at once what the hub
    // would make of it, with each key alone: a hub that trusts only one of them must
    // take the catalog too.
    for (int k = 0; k < publicKeys.size(); ++k)
    {
        juce::StringArray notes;
        const auto catalog = velt::updater::parseCatalog (envelope, publicKeys[k], &notes);

        // One refusal is enough for the warning, so the other keys are not tried. The envelope is
        // still printed and the status is still 0.
        if (! catalog.valid)
        {
            err ("Warning: the hub will refuse this catalog: " + notes.joinIntoString (" "));
            break;
        }

        // Looked for with the first key only, so the warning comes at most once. It relies on the
        // wording of parseCatalog's notes, and the two have to change together.
        if (k == 0 && notes.joinIntoString ("\n").contains (": dropped,"))
            err ("Warning: the hub will drop some items or files; run velt-publish inspect to see which.");
    }

    if (expires == 0)
        err ("Note: this catalog never expires; with --expires, a hub refuses it once it is out of date.");

    out (envelope);
    return succeeded;
}

// Collects every description first and prints them as one JSON array, so an unreadable file leaves
// standard output empty rather than holding half a list.
int describe (const juce::StringArray& args)
{
    const Arguments a (args, {}, {});

    if (a.problem.isNotEmpty() || a.operands.isEmpty())
        return usageError (a.problem.isNotEmpty() ? a.problem : "describe takes one or more files.");

    juce::Array<juce::var> files;

    for (const auto& path : a.operands)
    {
        juce::String error;
        const auto file = velt::publish::describeFile (juce::File::getCurrentWorkingDirectory().getChildFile (path), error);

        // A void result is the sign of failure, with the reason in error.
        if (file.isVoid())
            return unreadable (error);

        files.add (file);
    }

    out (juce::JSON::toString (files));
    return succeeded;
}

/** Writes the index of one file's chunks to standard output, for the maker to publish
    beside the file; describe then gives the index's own sha256 and size for the catalog. */
int chunks (const juce::StringArray& args)
{
    const Arguments a (args, {}, {});

    if (a.problem.isNotEmpty() || a.operands.size() != 1)
        return usageError (a.problem.isNotEmpty() ? a.problem : "chunks takes one file.");

    velt::updater::ChunkIndex index;
    juce::String error;

    if (! velt::updater::indexFile (juce::File::getCurrentWorkingDirectory().getChildFile (a.operands[0]), index, error))
        return unreadable (error);

    // Written directly because out would add a newline to the index. The flush makes a write
    // error, such as a full disk, show in the stream's state before it is tested below.
    std::cout << velt::updater::writeChunkIndex (index).toRawUTF8() << std::flush;

    if (! std::cout)
    {
        err ("velt-publish: couldn't write the index to standard output.");
        return failed;
    }

    return succeeded;
}

/** One or more keys, each modulus-hex,exponent-hex, separated by ";". */
bool looksLikePublicKeys (const juce::String& text)
{
    // Checks the form only, not whether the numbers make a usable key. "c3a1,10001" passes; "c3a1"
    // lacks the comma, and in "c3a1,1,1" the second comma lands in the exponent, where it isn't a
    // hex digit.
    const auto keys = velt::updater::publicKeys (text);
    const juce::String hex ("0123456789abcdefABCDEF");

    for (const auto& key : keys)
    {
        const auto modulus = key.upToFirstOccurrenceOf (",", false, false).trim();
        const auto exponent = key.fromFirstOccurrenceOf (",", false, false).trim();

        if (! key.containsChar (',') || modulus.isEmpty() || exponent.isEmpty() || ! modulus.containsOnly (hex) || ! exponent.containsOnly (hex))
            return false;
    }

    // An empty list goes through the loop untested, so it is refused here.
    return ! keys.isEmpty();
}

/** "key 2 of 2 (modulus c3a1f0e29b8d…)": which trusted key verified, recognisable by the
    start of its modulus. */
juce::String keyName (const juce::String& publicKeyText, int index)
{
    // The index counts from 0 and the text from 1. A modulus shorter than 12 digits is shown
    // whole.
    const auto keys = velt::updater::publicKeys (publicKeyText);
    const auto modulus = keys[index].upToFirstOccurrenceOf (",", false, false).trim().toLowerCase();
    return "key " + juce::String (index + 1) + " of " + juce::String (keys.size()) + " (modulus " + modulus.substring (0, 12) + "…)";
}

/** The freshness lines of an accepted catalog, and whether the hub would refuse it now. */
bool describeFreshness (const velt::updater::Catalog& catalog, juce::StringArray& lines)
{
    const auto now = juce::Time::currentTimeMillis();
    const auto skew = velt::updater::catalogCheck::Limits {}.clockSkewMs;
    // staleness answers with a text, and an empty one means that the catalog is still current.
    const bool expired = velt::updater::catalogCheck::staleness (catalog, 0, now, skew).isNotEmpty();

    if (catalog.expires == 0)
        lines.add ("expires: never (no \"expires\"; re-signing with --expires keeps an old catalog from being served for ever).");
    else if (expired)
        lines.add ("expires: " + velt::publish::utcText (catalog.expires) + ", which has passed: hubs refuse it as expired.");
    else
        lines.add ("expires: " + velt::publish::utcText (catalog.expires) + ", in "
                   + juce::RelativeTime::milliseconds (catalog.expires - now).getDescription() + ".");

    lines.add ("sequence: " + (catalog.sequence > 0 ? juce::String (catalog.sequence) : juce::String ("none (a hub that has accepted a sequence refuses it)"))
               + ".");
    // Only expiry decides the result; a catalog without a sequence still counts as current.
    return ! expired;
}

int inspect (const juce::StringArray& args)
{
    const Arguments a (args, { "--public-key", "--public-key-file" }, { "--json" });

    if (a.problem.isNotEmpty())
        return usageError (a.problem);

    // Equal answers mean that both key options were given or neither, and each case is an error.
    if (a.operands.size() != 1 || a.values.containsKey ("--public-key") == a.values.containsKey ("--public-key-file"))
        return usageError ("inspect takes one of --public-key TEXT or --public-key-file FILE, and one ENVELOPE.");

    juce::String publicKeyText = a.values["--public-key"];

    if (a.values.containsKey ("--public-key-file"))
    {
        const auto keyFile = juce::File::getCurrentWorkingDirectory().getChildFile (a.values["--public-key-file"]);
        juce::String error;

        if (! readText (keyFile, publicKeyText, error))
            return unreadable (error);
    }

    // keygen ends its line with a newline, so a file made from its output carries one.
    publicKeyText = publicKeyText.trim();

    if (! looksLikePublicKeys (publicKeyText))
        return usageError ("the public key must read modulus-hex,exponent-hex (as keygen prints it), several separated by \";\".");

    const auto envelopeFile = juce::File::getCurrentWorkingDirectory().getChildFile (a.operands[0]);
    juce::MemoryBlock envelope;
    juce::String error;

    // The bytes as the hub gets them, so a line and column name the byte that is wrong.
    if (! velt::publish::readWholeFile (envelopeFile, envelope, error))
        return unreadable (error);

    juce::StringArray notes;
    const auto catalog = velt::updater::parseCatalog (envelope, publicKeyText, &notes);
    juce::StringArray freshness;
    // The && keeps describeFreshness away from a catalog that didn't parse or verify. freshness is
    // then empty, and the code below reads it only when the catalog is valid.
    const bool current = catalog.valid && describeFreshness (catalog, freshness);

    // Here standard output carries only the JSON summary, even for a refused catalog; the reason
    // goes to standard error.
    if (a.flags.contains ("--json"))
    {
        out (juce::JSON::toString (velt::publish::catalogSummary (catalog)));

        if (! catalog.valid)
            err ("Refused: " + notes.joinIntoString (" "));
        else if (! current)
            err ("Refused: " + freshness[0]);
    }
    else if (catalog.valid)
    {
        // An expired catalog gets here too, because it is valid but not current: the first line
        // says refused and the details still follow.
        out (current ? "Accepted: the hub will use this catalog." : "Refused: the hub will not use this catalog.");
        out ("published: " + (catalog.published.isEmpty() ? juce::String ("(none)") : catalog.published)
             + "; paused: " + (catalog.paused ? "yes" : "no")
             + "; items kept: " + juce::String ((int) catalog.items.size()) + ".");
        out ("signed with: " + keyName (publicKeyText, catalog.signedWithKey) + ".");

        for (const auto& line : freshness)
            out (line);

        for (const auto& note : notes)
            out (note);
    }
    else
    {
        out ("Refused: the hub will not use this catalog.");

        for (const auto& note : notes)
            out (note);
    }

    // Needs a catalog that is both valid and unexpired, with or without --json.
    return current ? succeeded : failed;
}
}

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Without arguments, args[0] is an empty string and remove does nothing, so control falls
    // through to the last line, which reports that no command was given.
    const auto command = args[0];
    args.remove (0);

    if (command == "keygen")
        return keygen (args);
    if (command == "sign")
        return sign (args);
    if (command == "describe")
        return describe (args);
    if (command == "chunks")
        return chunks (args);
    if (command == "inspect")
        return inspect (args);

    if (command == "--help" || command == "-h" || command == "help")
    {
        // Asking for help is a success, so the text goes to standard output. It already ends in a
        // newline, which is why out isn't used.
        std::cout << usage;
        return succeeded;
    }

    return usageError (command.isEmpty() ? "no command given." : "unknown command " + command + ".");
}
