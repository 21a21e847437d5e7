/*
 * Runs a Python HTTPS server as a child process and reports the requests it received. The
 * constructor starts the script and waits for the line naming its ports; put() then adds files to
 * the served folder while it runs. The log file is the way back: the script writes JSON lines to
 * it and requests() parses them afresh on each call. getOver stands apart from the server and
 * collects one GET made through a RangeSession into an Answer.
 */
#include "HttpsServer.h"

#include <cstdlib>
#include <map>

namespace velt::test
{
namespace
{
    juce::File certificateFolder()
    {
        // A variable that is set but empty counts as unset.
        if (auto* dir = std::getenv ("VELT_TEST_CA_DIR"); dir != nullptr && *dir != 0)
            return juce::File (dir);

        return {};
    }

    // Reads the first line the script prints: its port and its plain twin's.
    juce::String readPorts (juce::ChildProcess& process)
    {
        juce::String line;
        char c = 0;

        // Reads byte by byte, so it returns at the newline instead of waiting for the script to
        // exit. The 32-character cap and a failed read also end the loop, so the result may be
        // empty.
        while (line.length() < 32 && process.readProcessOutput (&c, 1) == 1 && c != '\n')
            line += c;

        return line.trim();
    }
}

// The log sits beside the served folder, not in it, so it is never one of the served files. Its
// path is built from root, which must therefore stay declared before log. A failed start does not
// throw: port stays at 0 or below and problem gives the reason.
HttpsServer::HttpsServer (Identity identity)
    : log (root.get().getSiblingFile (root.get().getFileName() + "-requests.log"))
{
    const auto certificates = certificateFolder();

    if (certificates == juce::File())
    {
        problem = "VELT_TEST_CA_DIR is not set: run the tests through scripts/test "
                  "(or scripts/with-test-ca), which makes and trusts the test CA";
        return;
    }

    const juce::String name (identity == Identity::trusted ? "server" : "stranger");

    juce::StringArray command { "python3", VELT_HTTPS_SERVER_SCRIPT,
                                "--root", root.get().getFullPathName(),
                                "--cert", certificates.getChildFile (name + ".pem").getFullPathName(),
                                "--key", certificates.getChildFile (name + ".key").getFullPathName(),
                                "--log", log.getFullPathName() };

    if (! process.start (command, juce::ChildProcess::wantStdOut))
    {
        problem = "python3 did not start";
        return;
    }

    const auto ports = readPorts (process);
    // "50123 50124" gives port 50123 and plainPort 50124; an empty line gives 0 for both, which
    // the check below reports.
    port = ports.upToFirstOccurrenceOf (" ", false, false).getIntValue();
    plainPort = ports.fromFirstOccurrenceOf (" ", false, false).getIntValue();

    if (port <= 0)
        problem = "the HTTPS server did not report a port";
}

HttpsServer::~HttpsServer()
{
    // The script has to be gone before its log is deleted, as it could still be writing to it.
    process.kill();
    process.waitForProcessToFinish (2000);
    log.deleteFile();
}

juce::String HttpsServer::url (const juce::String& pathAndQuery) const
{
    return "https://127.0.0.1:" + juce::String (port) + "/" + pathAndQuery;
}

juce::File HttpsServer::put (const juce::String& relativePath, const juce::MemoryBlock& data) const
{
    auto file = root.get().getChildFile (relativePath);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

juce::File HttpsServer::put (const juce::String& relativePath, const juce::String& text) const
{
    return put (relativePath, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

std::vector<HttpsServer::Request> HttpsServer::requests() const
{
    std::vector<Request> result;
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());

    // Maps a request's number "n" to its index in result. Indices stay valid when push_back moves
    // the elements, where pointers would not.
    std::map<int, size_t> byNumber;

    for (auto& line : lines)
    {
        auto json = juce::JSON::parse (line);

        // Skips blank lines and a line that the script has only partly written so far.
        if (! json.isObject())
            continue;

        // The line written once a request is answered.
        if (json.hasProperty ("sent"))
        {
            // Until this line turns up, bodyBytesSent keeps its -1, which tells an unfinished
            // answer from one that sent 0 bytes.
            if (auto found = byNumber.find ((int) json["n"]); found != byNumber.end())
                result[found->second].bodyBytesSent = (juce::int64) json["sent"];

            continue;
        }

        Request request;
        request.path = json["path"].toString();
        request.scheme = json["scheme"].toString();
        // Taken before the push_back, size() is the index this request is about to get: a third
        // request with n = 7 stores 2, and its later "sent" line updates result[2].
        byNumber[(int) json["n"]] = result.size();

        if (auto* headers = json["headers"].getDynamicObject())
            for (auto& property : headers->getProperties())
                request.headers.set (property.name.toString(), property.value.toString());

        result.push_back (request);
    }

    return result;
}

juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    // The same size and seed give the same bytes on each call, so a test can rebuild the expected
    // data instead of keeping it.
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    auto* bytes = static_cast<juce::uint8*> (block.getData());

    for (size_t i = 0; i < size; ++i)
        bytes[i] = (juce::uint8) random.nextInt (256);

    return block;
}

Answer getOver (updater::RangeSession& session, const juce::String& address, const juce::String& headerLines,
                const updater::RangeSession::Limits& limits)
{
    Answer answer;
    // Status and headers are overwritten on each call of the first callback, while body pieces are
    // appended in the order they arrive.
    answer.ended = session.get (
        address, headerLines, limits,
        [&answer] (int status, const juce::StringPairArray& headers)
        {
            answer.status = status;
            answer.headers = headers;
            return true;
        },
        [&answer] (const char* data, size_t size)
        {
            answer.body.append (data, size);
            return true;
        },
        []
        { return true; });

    return answer;
}
}
