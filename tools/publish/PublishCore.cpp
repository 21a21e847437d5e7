/*
 * Turns catalog records and files on disk into JSON, and signs the resulting bytes with an RSA
 * key. An inner document passes through addFreshness before signedEnvelope, because the signature
 * covers its exact bytes and a later edit would invalidate it. Files are read through one pair of
 * helpers, openRegularFile and readToEnd, which feed either a hash or a memory buffer; key loading
 * uses the same path. Failures come back as an empty or false result, with a sentence in error
 * where the function takes one.
 */
#include "PublishCore.h"

#include "updater/StrictJson.h"
#include "updater/Verification.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::publish
{
namespace
{
    // Lets a unique_ptr release the BIO on every early return in load and saveNew.
    struct BioDeleter
    {
        void operator() (BIO* bio) const { BIO_free (bio); }
    };
    struct ContextDeleter
    {
        void operator() (EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free (context); }
    };

    using Bio = std::unique_ptr<BIO, BioDeleter>;
    using Context = std::unique_ptr<EVP_PKEY_CTX, ContextDeleter>;

    // An encrypted key would otherwise make libcrypto prompt on the terminal.
    int refusePassphrase (char*, int, int, void*) { return 0; }

    // Reads one named number of the key, such as the modulus, as lowercase hex; empty when the key
    // doesn't hold it. BN_bn2hex writes whole bytes in capitals, so an exponent of 65537 becomes
    // "010001".
    juce::String bigNumberHex (const EVP_PKEY* key, const char* name)
    {
        // Must start as null: libcrypto then allocates the number, and it is freed below.
        BIGNUM* number = nullptr;

        if (EVP_PKEY_get_bn_param (key, name, &number) != 1)
            return {};

        char* hex = BN_bn2hex (number);
        const auto text = juce::String (hex).toLowerCase();
        OPENSSL_free (hex);
        BN_free (number);
        return text;
    }

    // The returned var takes a counted reference to the new object, so nothing here deletes it.
    juce::var fileObject (const juce::String& type, const juce::String& url, const juce::String& sha256, juce::int64 size)
    {
        auto* file = new juce::DynamicObject();
        file->setProperty ("type", type);
        file->setProperty ("url", url);
        file->setProperty ("sha256", sha256);
        file->setProperty ("size", size);
        return file;
    }

    juce::var itemObject (const velt::updater::Item& item)
    {
        juce::Array<juce::var> files;

        for (const auto& file : item.files)
        {
            auto object = fileObject (file.type, file.url, file.sha256, file.size);

            // "chunks" is left out altogether for a file without a chunk list, rather than written
            // with empty fields.
            if (file.chunks.url.isNotEmpty())
            {
                auto* chunks = new juce::DynamicObject();
                chunks->setProperty ("url", file.chunks.url);
                chunks->setProperty ("sha256", file.chunks.sha256);
                chunks->setProperty ("size", file.chunks.size);
                // The var shares its object instead of copying it, so this changes the same object
                // that is added to files below.
                object.getDynamicObject()->setProperty ("chunks", chunks);
            }

            files.add (object);
        }

        auto* object = new juce::DynamicObject();
        object->setProperty ("id", item.id);
        object->setProperty ("kind", item.kind);
        object->setProperty ("name", item.name);
        object->setProperty ("version", item.version);
        object->setProperty ("notes", item.notes);
        object->setProperty ("minimumMacOS", item.minimumMacOS);
        object->setProperty ("bundleName", item.bundleName);
        object->setProperty ("files", files);
        return object;
    }

    /** Opens a regular file for reading and answers its descriptor and its status, or -1
        with a sentence in error. */
    int openRegularFile (const juce::File& file, struct stat& info, juce::String& error)
    {
        const auto path = file.getFullPathName();

        // Non-blocking, or opening a FIFO would wait for a writer for ever.
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
        {
            error = "Can't read " + path + ".";
            return -1;
        }

        // The status comes from the open descriptor, not the path, so the file checked here is the
        // very one that is read later, even if the path is replaced in between.
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            ::close (fd);
            error = path + " is not a regular file.";
            return -1;
        }

        // From here on the caller owns the descriptor and has to close it.
        return fd;
    }

    /** Reads the open file to its end, handing every piece to use; false with a sentence in
        error when a read fails or the file's size changed while it was read. */
    bool readToEnd (int fd, const juce::File& file, const struct stat& before, juce::String& error,
                    const std::function<void (const char*, size_t)>& use)
    {
        // One buffer of 1 MiB on the heap, reused for each piece, so use must consume or copy the
        // bytes before it returns.
        juce::HeapBlock<char> buffer (1 << 20);
        juce::int64 total = 0;

        for (;;)
        {
            const auto n = ::read (fd, buffer.get(), 1 << 20);

            // A signal arriving before any data was read is no failure; the same read is simply
            // tried again.
            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
            {
                error = "Couldn't read all of " + file.getFullPathName() + ".";
                return false;
            }

            if (n == 0)
                break;

            use (buffer.get(), (size_t) n);
            total += n;
        }

        struct stat after
        {
        };

        // Three sizes must agree: the one at opening, the one now and the bytes counted. A file of
        // 100 bytes that grows to 120 during reading fails on the second, and one that reports
        // size 0 yet yields data fails on the third.
        if (::fstat (fd, &after) != 0 || after.st_size != before.st_size || total != (juce::int64) before.st_size)
        {
            error = file.getFullPathName() + " changed size while it was read; try again once nothing writes to it.";
            return false;
        }

        return true;
    }

    juce::Array<juce::var> itemObjects (const velt::updater::Catalog& catalog)
    {
        juce::Array<juce::var> items;

        for (const auto& item : catalog.items)
            items.add (itemObject (item));

        return items;
    }
}

//==============================================================================
SigningKey::~SigningKey()
{
    EVP_PKEY_free (key);
}

// The source is left null and so invalid, which keeps the two destructors from freeing the same
// key.
SigningKey::SigningKey (SigningKey&& other) noexcept
    : key (std::exchange (other.key, nullptr))
{
}

SigningKey& SigningKey::operator= (SigningKey&& other) noexcept
{
    // Without this test, moving a key onto itself would free it and then store the dangling
    // pointer again.
    if (this != &other)
    {
        EVP_PKEY_free (key);
        key = std::exchange (other.key, nullptr);
    }

    return *this;
}

// Each libcrypto step needs the one before it, so the chain stops at the first failure and yields
// an invalid key. On success the new SigningKey owns the EVP_PKEY and frees it.
SigningKey SigningKey::generate (int bits)
{
    Context context (EVP_PKEY_CTX_new_from_name (nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;

    if (context == nullptr
        || EVP_PKEY_keygen_init (context.get()) != 1
        || EVP_PKEY_CTX_set_rsa_keygen_bits (context.get(), bits) != 1
        || EVP_PKEY_generate (context.get(), &made) != 1)
        return {};

    return SigningKey (made);
}

SigningKey SigningKey::load (const juce::File& file, juce::String& error)
{
    juce::MemoryBlock pem;

    if (! readWholeFile (file, pem, error))
        return {};

    // The BIO reads straight out of pem without copying, so pem has to outlive it.
    Bio bio (BIO_new_mem_buf (pem.getData(), (int) pem.getSize()));
    EVP_PKEY* loaded = bio != nullptr ? PEM_read_bio_PrivateKey (bio.get(), nullptr, refusePassphrase, nullptr) : nullptr;

    // A key of another type parses well but is refused here, since signing and publicKeyText rely
    // on RSA. EVP_PKEY_free accepts null, so one branch serves both cases.
    if (loaded == nullptr || EVP_PKEY_is_a (loaded, "RSA") != 1)
    {
        EVP_PKEY_free (loaded);
        error = file.getFullPathName() + " holds no unencrypted RSA private key in PEM form.";
        return {};
    }

    return SigningKey (loaded);
}

// Encodes the key in memory first, so a key that can't be encoded leaves no file behind. After
// that the file is created, written, flushed and closed, and counts as saved only if every step
// succeeded.
bool SigningKey::saveNew (const juce::File& file, juce::String& error) const
{
    Bio bio (BIO_new (BIO_s_mem()));

    if (key == nullptr || bio == nullptr
        || PEM_write_bio_PrivateKey (bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    {
        error = "Couldn't encode the private key.";
        return false;
    }

    // This points into the BIO's own buffer, so bio must live until the last write.
    char* pem = nullptr;
    const auto length = BIO_get_mem_data (bio.get(), &pem);
    const auto path = file.getFullPathName();

    // O_EXCL: never replace a key (or follow a link planted where the key should go);
    // the mode is set at creation, so the key is never readable by others, not even briefly.
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
    {
        error = file.exists() ? path + " already exists; keygen never replaces a key."
                              : "Can't create " + path + ".";
        return false;
    }

    // The umask can take bits away from the mode given to open; this sets exactly 0600 whatever
    // the umask is.
    bool written = ::fchmod (fd, 0600) == 0;

    // write may take fewer bytes than offered, so the loop continues from done until the whole
    // length is out.
    for (long done = 0; written && done < length;)
    {
        const auto n = ::write (fd, pem + done, (size_t) (length - done));
        written = n > 0;
        done += written ? n : 0;
    }

    // The system call stands before && so that it runs even after a failed write; in the next
    // line, that order is what keeps the descriptor from leaking.
    written = ::fsync (fd) == 0 && written;
    written = ::close (fd) == 0 && written;

    if (! written)
    {
        // O_EXCL guarantees that this call created the file, so no older key is deleted. Leaving
        // the partial file would make the next attempt fail as already existing.
        file.deleteFile();
        error = "Couldn't write the key to " + path + ".";
    }

    return written;
}

int SigningKey::bits() const
{
    return key != nullptr ? EVP_PKEY_get_bits (key) : 0;
}

juce::String SigningKey::publicKeyText() const
{
    if (key == nullptr)
        return {};

    return bigNumberHex (key, OSSL_PKEY_PARAM_RSA_N) + "," + bigNumberHex (key, OSSL_PKEY_PARAM_RSA_E);
}

// Hashes the data and signs the digest, giving two hex digits per signature byte: a 2048-bit key
// gives 256 bytes, so 512 digits. Any failure gives an empty string.
juce::String SigningKey::sign (const juce::MemoryBlock& data) const
{
    if (key == nullptr)
        return {};

    // With no message digest set on the context, libcrypto pads the given bytes (here the
    // bare digest) as block type 1 and applies the private key: 00 01 FF..FF 00 digest.
    const auto digest = velt::updater::sha256 (data.getData(), data.getSize());
    Context context (EVP_PKEY_CTX_new (key, nullptr));
    size_t length = 0;

    // The last call passes no output buffer and so only reports the length needed; the signature
    // itself is made by the second call.
    if (context == nullptr
        || EVP_PKEY_sign_init (context.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding (context.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_sign (context.get(), nullptr, &length, digest.data(), digest.size()) != 1)
        return {};

    juce::HeapBlock<unsigned char> signature (length);

    if (EVP_PKEY_sign (context.get(), signature.get(), &length, digest.data(), digest.size()) != 1)
        return {};

    // A group size of 0 writes the digits without spaces between them.
    return juce::String::toHexString (signature.get(), (int) length, 0);
}

//==============================================================================
juce::String signedEnvelope (const juce::MemoryBlock& inner, const SigningKey& key)
{
    auto* envelope = new juce::DynamicObject();
    // Base64 carries the signed bytes through JSON unchanged, so a reader can check the signature
    // on exactly what was signed. The signature covers the raw bytes, not their Base64 form.
    envelope->setProperty ("catalog", juce::Base64::toBase64 (inner.getData(), inner.getSize()));
    envelope->setProperty ("signature", key.sign (inner));
    return juce::JSON::toString (juce::var (envelope));
}

juce::String signedEnvelope (const juce::String& innerJson, const SigningKey& key)
{
    // The byte count leaves out the terminating zero, which therefore isn't signed.
    return signedEnvelope (juce::MemoryBlock (innerJson.toRawUTF8(), innerJson.getNumBytesAsUTF8()), key);
}

juce::String signedEnvelope (const juce::MemoryBlock& inner, const std::vector<const SigningKey*>& keys)
{
    if (keys.size() == 1)
        return signedEnvelope (inner, *keys.front());

    juce::Array<juce::var> signatures;

    for (const auto* key : keys)
        signatures.add (key->sign (inner));

    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("catalog", juce::Base64::toBase64 (inner.getData(), inner.getSize()));
    // With no keys at all, "signature" is null and "signatures" an empty array.
    envelope->setProperty ("signature", signatures.isEmpty() ? juce::var() : signatures.getFirst());
    envelope->setProperty ("signatures", signatures);
    return juce::JSON::toString (juce::var (envelope));
}

// Parses the document only to check it, then inserts the new members into the original text, since
// writing the parsed value out again could change spacing or order. On failure inner stays
// untouched.
bool addFreshness (juce::MemoryBlock& inner, juce::int64 expiresMs, juce::int64 sequence, juce::String& error)
{
    const auto reading = velt::updater::strictJson::read (inner.getData(), inner.getSize());

    if (! reading.isJson() || ! reading.value.isObject())
    {
        error = reading.isJson() ? "The inner catalog is not a JSON object." : "The inner catalog is not JSON: " + reading.where() + ".";
        return false;
    }

    juce::String members;

    // Checks only the members about to be added: a document that already holds "sequence" passes
    // when sequence is 0.
    for (const auto& [name, given] : { std::pair { "expires", expiresMs != 0 }, std::pair { "sequence", sequence != 0 } })
    {
        if (given && reading.value.hasProperty (name))
        {
            error = "The inner catalog already holds \"" + juce::String (name) + "\"; take it out, or leave out --" + name + ".";
            return false;
        }
    }

    if (expiresMs != 0)
        members << "\"expires\": \"" << utcText (expiresMs) << "\", ";

    if (sequence != 0)
        members << "\"sequence\": " << juce::String (sequence) << ", ";

    if (members.isEmpty())
        return true;

    // After the opening brace; an empty object takes the members without their last comma.
    const auto* bytes = static_cast<const char*> (inner.getData());
    const auto size = inner.getSize();
    // The document is known to be an object, so the first brace in the bytes is the one that opens
    // it.
    size_t brace = 0;

    while (brace < size && bytes[brace] != '{')
        ++brace;

    auto next = brace + 1;

    while (next < size && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) bytes[next]))
        ++next;

    // With sequence 5, "{ }" becomes {"sequence": 5 }, while {"format": 1} becomes {"sequence": 5,
    // "format": 1}.
    if (next < size && bytes[next] == '}')
        members = members.dropLastCharacters (2);

    // bytes points into inner, so the result is built separately and assigned only once everything
    // has been copied.
    juce::MemoryOutputStream out;
    out.write (bytes, brace + 1);
    out << members;
    out.write (bytes + brace + 1, size - brace - 1);
    inner = out.getMemoryBlock();
    return true;
}

// A number with a unit is added to nowMs: "36h" adds 36 * 3600000 = 129600000. Anything else,
// including text ending in Z, goes to readUtcTime. expiresMs may already be set when the answer is
// false because the time has passed.
bool readExpiry (const juce::String& text, juce::int64 nowMs, juce::int64& expiresMs)
{
    const auto unit = text.getLastCharacter();
    const auto count = text.dropLastCharacters (1);
    const juce::int64 unitMs = unit == 'd' ? 86400000 : unit == 'h' ? 3600000
        : unit == 'm'                                               ? 60000
                                                                    : 0;

    // Six digits at most keep the product far inside 64 bits: 999999 days is about 8.6e13
    // milliseconds.
    if (unitMs != 0 && count.isNotEmpty() && count.length() <= 6 && count.containsOnly ("0123456789"))
        expiresMs = nowMs + count.getLargeIntValue() * unitMs;
    else if (! velt::updater::readUtcTime (text, expiresMs))
        return false;

    // The moment itself doesn't count as future, so "0d" is refused.
    return expiresMs > nowMs;
}

juce::String utcText (juce::int64 millisSince1970)
{
    // Whole seconds only: 1500 gives 1970-01-01T00:00:01Z.
    const auto seconds = (std::time_t) (millisSince1970 / 1000);
    std::tm parts {};
    ::gmtime_r (&seconds, &parts);
    char text[32] = {};
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

juce::String catalogDocument (const velt::updater::Catalog& catalog)
{
    auto* document = new juce::DynamicObject();
    document->setProperty ("format", 1);
    document->setProperty ("paused", catalog.paused);
    document->setProperty ("published", catalog.published);

    // 0 stands for no expiry, so the member is left out instead of being written as a time in
    // 1970.
    if (catalog.expires != 0)
        document->setProperty ("expires", utcText (catalog.expires));

    if (catalog.sequence != 0)
        document->setProperty ("sequence", catalog.sequence);

    document->setProperty ("items", itemObjects (catalog));
    return juce::JSON::toString (juce::var (document));
}

// Unlike catalogDocument, keeps every member present, so a reader finds the same keys whether or
// not the catalog has an expiry or a sequence.
juce::var catalogSummary (const velt::updater::Catalog& catalog)
{
    auto* summary = new juce::DynamicObject();
    summary->setProperty ("valid", catalog.valid);
    summary->setProperty ("paused", catalog.paused);
    summary->setProperty ("published", catalog.published);
    summary->setProperty ("expires", catalog.expires != 0 ? juce::var (utcText (catalog.expires)) : juce::var());
    summary->setProperty ("sequence", catalog.sequence);
    summary->setProperty ("signedWithKey", catalog.signedWithKey);
    summary->setProperty ("items", itemObjects (catalog));
    return summary;
}

// Hashes the file piece by piece, so memory use doesn't grow with its size.
juce::var describeFile (const juce::File& file, juce::String& error)
{
    struct stat info
    {
    };
    const int fd = openRegularFile (file, info, error);

    if (fd < 0)
        return {};

    velt::updater::Sha256 digest;
    const bool whole = readToEnd (fd, file, info, error, [&digest] (const char* data, size_t size)
                                  { digest.update (data, size); });
    ::close (fd);

    if (! whole)
        return {};

    // readToEnd has confirmed that this size equals the number of bytes hashed, so the two
    // describe the same content.
    return fileObject ({}, {}, velt::updater::toHex (digest.finish()), (juce::int64) info.st_size);
}

bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes, juce::String& error)
{
    struct stat info
    {
    };
    const int fd = openRegularFile (file, info, error);

    if (fd < 0)
        return false;

    juce::MemoryOutputStream read;
    const bool whole = readToEnd (fd, file, info, error, [&read] (const char* data, size_t size)
                                  { read.write (data, size); });
    ::close (fd);

    // bytes is replaced only after a complete read; on failure the caller's block keeps what it
    // held.
    if (whole)
        bytes = read.getMemoryBlock();

    return whole;
}
}
