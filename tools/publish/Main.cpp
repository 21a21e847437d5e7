// velt-publish: the maker's tool for the signed update catalog.
//
//   velt-publish keygen --out KEYFILE
//   velt-publish sign --key KEYFILE INNER.json
//   velt-publish describe FILE...
//   velt-publish inspect (--public-key TEXT | --public-key-file FILE) [--json] ENVELOPE
//
// Exit status: 0 on success (inspect: accepted), 1 when the work failed (inspect: refused),
// 2 on a usage error or an unreadable input, with one line on standard error.

#include "PublishCore.h"

#include <iostream>
#include <sys/stat.h>

namespace
{
constexpr int succeeded = 0;
constexpr int failed = 1;
constexpr int badUsage = 2;

const char* const usage =
    "usage: velt-publish keygen --out KEYFILE\n"
    "       velt-publish sign --key KEYFILE INNER.json\n"
    "       velt-publish describe FILE...\n"
    "       velt-publish inspect (--public-key TEXT | --public-key-file FILE) [--json] ENVELOPE\n";

void out (const juce::String& text) { std::cout << text.toRawUTF8() << '\n'; }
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

/** Options of one command: "--name value" pairs, "--flag"s and the remaining operands. */
struct Arguments
{
    juce::StringPairArray values;
    juce::StringArray flags, operands;
    juce::String problem;

    Arguments (const juce::StringArray& args, const juce::StringArray& valueOptions, const juce::StringArray& flagOptions)
    {
        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            if (valueOptions.contains (arg))
            {
                if (i + 1 >= args.size())
                    problem = arg + " needs a value.";
                else if (values.containsKey (arg))
                    problem = arg + " is given twice.";
                else
                    values.set (arg, args[++i]);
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

    out (key.publicKeyText());
    err ("Private key written to " + keyFile.getFullPathName() + " (mode 0600); keep it secret."
                                                                 " The line above is the public key for VELT_PUBLIC_KEY.");
    return succeeded;
}

/** The key signs what every hub trusts: say so when others may read it or when it is too
    short to stand up to factoring. Signing goes ahead; the maker decides. */
void warnAboutKey (const juce::File& keyFile, const velt::publish::SigningKey& key)
{
    struct stat info
    {
    };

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

int sign (const juce::StringArray& args)
{
    const Arguments a (args, { "--key" }, {});

    if (a.problem.isNotEmpty() || a.operands.size() != 1 || ! a.values.containsKey ("--key"))
        return usageError (a.problem.isNotEmpty() ? a.problem : "sign takes --key KEYFILE and one INNER.json.");

    juce::String error;
    const auto key = velt::publish::SigningKey::load (juce::File::getCurrentWorkingDirectory().getChildFile (a.values["--key"]), error);

    if (! key.isValid())
        return unreadable (error);

    warnAboutKey (juce::File::getCurrentWorkingDirectory().getChildFile (a.values["--key"]), key);

    const auto innerFile = juce::File::getCurrentWorkingDirectory().getChildFile (a.operands[0]);
    juce::MemoryBlock inner;

    if (! velt::publish::readWholeFile (innerFile, inner, error))
        return unreadable (error);

    if (inner.isEmpty())
        return unreadable (innerFile.getFullPathName() + " is empty; there is nothing to sign.");

    const auto envelope = velt::publish::signedEnvelope (inner, key);

    if (! envelope.contains ("\"signature\": \"") || envelope.contains ("\"signature\": \"\""))
    {
        err ("velt-publish: couldn't sign with this key.");
        return failed;
    }

    // Signing is not blocked by content, but the publisher hears at once what the hub
    // would make of it.
    juce::StringArray notes;
    const auto catalog = velt::updater::parseCatalog (envelope, key.publicKeyText(), &notes);

    if (! catalog.valid)
        err ("Warning: the hub will refuse this catalog: " + notes.joinIntoString (" "));
    else if (notes.joinIntoString ("\n").contains (": dropped,"))
        err ("Warning: the hub will drop some items or files; run velt-publish inspect to see which.");

    out (envelope);
    return succeeded;
}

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

        if (file.isVoid())
            return unreadable (error);

        files.add (file);
    }

    out (juce::JSON::toString (files));
    return succeeded;
}

bool looksLikePublicKey (const juce::String& text)
{
    const auto modulus = text.upToFirstOccurrenceOf (",", false, false).trim();
    const auto exponent = text.fromFirstOccurrenceOf (",", false, false).trim();
    const juce::String hex ("0123456789abcdefABCDEF");

    return text.containsChar (',') && modulus.isNotEmpty() && exponent.isNotEmpty()
        && modulus.containsOnly (hex) && exponent.containsOnly (hex);
}

int inspect (const juce::StringArray& args)
{
    const Arguments a (args, { "--public-key", "--public-key-file" }, { "--json" });

    if (a.problem.isNotEmpty())
        return usageError (a.problem);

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

    publicKeyText = publicKeyText.trim();

    if (! looksLikePublicKey (publicKeyText))
        return usageError ("the public key must read modulus-hex,exponent-hex (as keygen prints it).");

    const auto envelopeFile = juce::File::getCurrentWorkingDirectory().getChildFile (a.operands[0]);
    juce::String envelope, error;

    if (! readText (envelopeFile, envelope, error))
        return unreadable (error);

    juce::StringArray notes;
    const auto catalog = velt::updater::parseCatalog (envelope, publicKeyText, &notes);

    if (a.flags.contains ("--json"))
    {
        out (juce::JSON::toString (velt::publish::catalogSummary (catalog)));

        if (! catalog.valid)
            err ("Refused: " + notes.joinIntoString (" "));
    }
    else if (catalog.valid)
    {
        out ("Accepted: the hub will use this catalog.");
        out ("published: " + (catalog.published.isEmpty() ? juce::String ("(none)") : catalog.published)
             + "; paused: " + (catalog.paused ? "yes" : "no")
             + "; items kept: " + juce::String ((int) catalog.items.size()) + ".");

        for (const auto& note : notes)
            out (note);
    }
    else
    {
        out ("Refused: the hub will not use this catalog.");

        for (const auto& note : notes)
            out (note);
    }

    return catalog.valid ? succeeded : failed;
}
}

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto command = args[0];
    args.remove (0);

    if (command == "keygen")
        return keygen (args);
    if (command == "sign")
        return sign (args);
    if (command == "describe")
        return describe (args);
    if (command == "inspect")
        return inspect (args);

    if (command == "--help" || command == "-h" || command == "help")
    {
        std::cout << usage;
        return succeeded;
    }

    return usageError (command.isEmpty() ? "no command given." : "unknown command " + command + ".");
}
