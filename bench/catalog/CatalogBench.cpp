// How long the hub's catalog check takes, as a user waits for it after the hub opens: one
// fetch and verification of a signed catalog of 40 items from the loopback HTTPS test
// server, each in a fresh process (this program started again with --fetch, which times
// the check from its start to its verdict), against curl fetching the same address in a
// fresh process (its process start included).
//
//   catalog_bench [ROUNDS]
//
// ROUNDS (default 20) pairs, the two in turn; prints each side's median and range.
// Threads: everything runs on each process's main thread, as the hub's background job
// runs the check on a thread of its own.

#include "HttpsServer.h"
#include "Signing.h"
#include "TestSupport.h"
#include "updater/CatalogCheck.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** The child: one check, then "seconds=…" and whether the catalog was adopted. */
int fetchInThisProcess (const juce::String& url, const juce::File& keyFile)
{
    const auto key = keyFile.loadFileAsString();
    const auto start = now();
    const auto result = velt::updater::catalogCheck::fetch (url, key, {});
    std::printf ("seconds=%.4f\nadopted=%d\n", (now() - start) / 1000.0, velt::updater::catalogCheck::adoptable (result) ? 1 : 0);
    return velt::updater::catalogCheck::adoptable (result) ? 0 : 1;
}

/** Starts the command and answers its standard output once it has ended. */
juce::String outputOf (const juce::StringArray& command)
{
    juce::ChildProcess child;
    return child.start (command, juce::ChildProcess::wantStdOut) ? child.readAllProcessOutput() : juce::String();
}

void printRange (const char* what, std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    std::printf ("%-34s median %.4f s (%.4f to %.4f s, %zu runs)\n", what, values[values.size() / 2], values.front(),
                 values.back(), values.size());
}

int runBench (int rounds)
{
    velt::test::HttpsServer server;

    if (! server.isRunning())
    {
        std::fprintf (stderr, "%s\n", server.getProblem().toRawUTF8());
        return 1;
    }

    // A catalog as a maker's family has one: 40 items of two files each.
    juce::String items;

    for (int i = 0; i < 40; ++i)
        items << (i > 0 ? ", " : "") << R"({"id": "item-)" << i << R"(", "name": "Item )" << i << R"(", "version": "1.)" << i
              << R"(.0", "files": [{"type": "vst3", "url": "https://127.0.0.1/item.zip", "sha256": ")" << juce::String::repeatedString ("ab", 32)
              << R"(", "size": 1000}, {"type": "au", "url": "https://127.0.0.1/item-au.zip", "sha256": ")" << juce::String::repeatedString ("cd", 32)
              << R"(", "size": 1000}]})";

    const auto& key = velt::test::signingKey();
    server.put ("catalog.json", velt::publish::signedEnvelope (R"({"format": 1, "items": [)" + items + "]}", key));
    const velt::test::TempFolder work;
    const auto keyFile = work / "key.txt";
    keyFile.replaceWithText (key.publicKeyText());

    const auto url = server.url ("catalog.json");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    std::vector<double> ours, curl;

    for (int round = 0; round < rounds; ++round)
    {
        const auto output = outputOf ({ self, "--fetch", url, keyFile.getFullPathName() });

        if (! output.contains ("adopted=1"))
        {
            std::fprintf (stderr, "The check did not adopt the catalog:\n%s\n", output.toRawUTF8());
            return 1;
        }

        ours.push_back (output.fromFirstOccurrenceOf ("seconds=", false, false).getDoubleValue());

        const auto start = now();
        const auto fetched = outputOf ({ "curl", "-sS", "--fail", "-o", "/dev/null", "-w", "%{http_code}", url });
        curl.push_back ((now() - start) / 1000.0);

        if (fetched.trim() != "200")
        {
            std::fprintf (stderr, "curl could not fetch the catalog (%s).\n", fetched.toRawUTF8());
            return 1;
        }
    }

    printRange ("the hub's check (fetch + verify)", ours);
    printRange ("curl (process start included)", curl);
    return 0;
}
}

int main (int argc, char** argv)
{
    if (argc == 4 && juce::String (argv[1]) == "--fetch")
        return fetchInThisProcess (argv[2], juce::File (argv[3]));

    return runBench (argc >= 2 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 20);
}
