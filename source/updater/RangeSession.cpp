#include "updater/RangeSession.h"

#include "updater/BackgroundJob.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace velt::updater
{
namespace
{
    bool isRedirect (int code)
    {
        return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    }

    /** What the callbacks of one request see and leave behind. */
    struct Exchange
    {
        const RangeSession::HeadersArrived& headersArrived;
        const RangeSession::BodyArrived& bodyArrived;
        const RangeSession::KeepGoing& keepGoing;

        int status = 0;
        juce::StringPairArray headers;
        bool final = false; // the final answer's headers were handed on
        bool stoppedHere = false; // a callable answered false
        bool quitting = false;
    };

    /** Each header line of each answer, redirects included: a status line starts a new
        answer, the empty line ends its headers, and the first answer that is no redirect
        is handed on there. The network library's thread is the caller's. */
    size_t takeHeader (char* data, size_t size, size_t count, void* user)
    {
        auto& exchange = *static_cast<Exchange*> (user);
        const auto length = size * count;
        const auto line = juce::String::fromUTF8 (data, (int) length).trimEnd();

        if (line.startsWith ("HTTP/"))
        {
            exchange.status = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
            exchange.headers.clear();
        }
        else if (line.isNotEmpty())
        {
            const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
            const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();
            const auto known = exchange.headers[name];
            exchange.headers.set (name, known.isEmpty() ? value : known + "," + value);
        }
        else if (exchange.status >= 200 && ! (isRedirect (exchange.status) && exchange.headers.containsKey ("Location")))
        {
            exchange.final = true;

            if (! exchange.headersArrived (exchange.status, exchange.headers))
            {
                exchange.stoppedHere = true;
                return 0;
            }
        }

        return length;
    }

    size_t takeBody (char* data, size_t size, size_t count, void* user)
    {
        auto& exchange = *static_cast<Exchange*> (user);
        const auto length = size * count;

        // A redirect's own body is not the answer's.
        if (! exchange.final)
            return length;

        if (! exchange.bodyArrived (data, length) || ! exchange.keepGoing())
        {
            exchange.stoppedHere = true;
            return 0;
        }

        return length;
    }

    int checkIn (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& exchange = *static_cast<Exchange*> (user);

        if (backgroundJobs::stopping())
        {
            exchange.quitting = true;
            return 1;
        }

        if (! exchange.keepGoing())
        {
            exchange.stoppedHere = true;
            return 1;
        }

        return 0;
    }

    /** The certificates the network library trusts by default (its CA bundle), read once
        for the whole process: left to itself the library reads and parses the bundle for
        every new connection, tens of milliseconds each, and a download opens three. Null
        when the library is not built on OpenSSL or the bundle cannot be read; the library
        then reads it itself. Safe on any thread (a function-local static). */
    X509_STORE* sharedTrustStore()
    {
        static X509_STORE* const store = []() -> X509_STORE*
        {
            const auto* info = curl_version_info (CURLVERSION_NOW);

            if (info == nullptr || info->ssl_version == nullptr || info->cainfo == nullptr
                || ! juce::String (info->ssl_version).startsWith ("OpenSSL/"))
                return nullptr;

            auto* loaded = X509_STORE_new();

            if (loaded != nullptr && X509_STORE_load_file (loaded, info->cainfo) == 1)
                return loaded;

            X509_STORE_free (loaded);
            return nullptr;
        }();

        return store;
    }

    /** Gives a new connection's TLS context the shared store; the peer is verified against
        it exactly as against the bundle the library would have read. On the request's thread. */
    CURLcode useSharedTrustStore (CURL*, void* context, void* store)
    {
        if (X509_STORE_up_ref (static_cast<X509_STORE*> (store)) != 1)
            return CURLE_SSL_CACERT_BADFILE;

        SSL_CTX_set_cert_store (static_cast<SSL_CTX*> (context), static_cast<X509_STORE*> (store));
        return CURLE_OK;
    }

    /** A new handle, the library set up first, once for the process: sessions start on
        several threads at once (a download's, the index's beside it, the ranges fetched
        ahead), and a library that sets itself up inside its first handle is not safe to
        do so from two threads together everywhere. Any thread. */
    CURL* newHandle()
    {
        static const auto setUp = curl_global_init (CURL_GLOBAL_DEFAULT);
        return setUp == CURLE_OK ? curl_easy_init() : nullptr;
    }
}

struct RangeSession::Handle
{
    Handle()
        : curl (newHandle())
    {
        // Verification stays on (the library's default); only where the trusted
        // certificates come from changes.
        if (auto* store = sharedTrustStore(); curl != nullptr && store != nullptr)
        {
            curl_easy_setopt (curl, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt (curl, CURLOPT_CAPATH, nullptr);
            curl_easy_setopt (curl, CURLOPT_SSL_CTX_FUNCTION, useSharedTrustStore);
            curl_easy_setopt (curl, CURLOPT_SSL_CTX_DATA, store);
        }
    }
    ~Handle()
    {
        if (curl != nullptr)
            curl_easy_cleanup (curl);
    }

    CURL* curl;
};

RangeSession::RangeSession()
    : handle (std::make_unique<Handle>())
{
}

RangeSession::~RangeSession() = default;

RangeSession::Ended RangeSession::get (const juce::String& address, const juce::String& headerLines, const Limits& limits,
                                       const HeadersArrived& headersArrived, const BodyArrived& bodyArrived, const KeepGoing& keepGoing)
{
    auto* curl = handle->curl;

    lastStatus = 0;

    if (curl == nullptr || backgroundJobs::stopping() || ! address.startsWith ("https://"))
        return Ended::noAnswer;

    Exchange exchange { headersArrived, bodyArrived, keepGoing };
    curl_slist* lines = nullptr;

    for (const auto& line : juce::StringArray::fromTokens (headerLines, "\r\n", ""))
        if (line.isNotEmpty())
            lines = curl_slist_append (lines, line.toRawUTF8());

    // The stall rule as a speed: fewer than the minimum over the window is too slow.
    const auto windowSeconds = juce::jmax (1L, (long) (limits.stallWindowMs / 1000));
    const auto slowest = juce::jmax (1L, (long) (limits.stallMinimumBytes / windowSeconds));

    curl_easy_setopt (curl, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, lines);
    curl_easy_setopt (curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, limits.redirects > 0 ? 1L : 0L);
    curl_easy_setopt (curl, CURLOPT_MAXREDIRS, (long) limits.redirects);
    curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, (long) limits.connectionTimeoutMs);
    curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, (long) juce::jmax (0, limits.deadlineMs));
    curl_easy_setopt (curl, CURLOPT_LOW_SPEED_LIMIT, limits.stallWindowMs > 0 ? slowest : 0L);
    curl_easy_setopt (curl, CURLOPT_LOW_SPEED_TIME, limits.stallWindowMs > 0 ? windowSeconds : 0L);
    curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, takeHeader);
    curl_easy_setopt (curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, takeBody);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, checkIn);
    curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);

    const auto code = curl_easy_perform (curl);
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all (lines);
    lastStatus = exchange.status;

    if (code == CURLE_OK)
        return exchange.final ? Ended::whole : Ended::noAnswer;

    if (exchange.quitting)
        return Ended::stalled;

    if (exchange.stoppedHere)
        return Ended::stoppedHere;

    if (! exchange.final)
        return Ended::noAnswer;

    return code == CURLE_OPERATION_TIMEDOUT ? Ended::stalled : Ended::cut;
}
}
