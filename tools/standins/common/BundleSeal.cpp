#include "BundleSeal.h"

#include "updater/Verification.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace velt::standins::seal
{
namespace
{
    namespace fs = std::filesystem;

    // Relative path (with "/" between names) to its record text, sorted by bytes, so the
    // manifest is the same however the folder listing is ordered.
    using Records = std::map<std::string, std::string>;

    constexpr int manifestVersion = 1;
    constexpr std::int64_t largestManifest = 64 * 1024 * 1024;

    bool isNestedBundleName (const fs::path& name)
    {
        static const std::vector<std::string> extensions { ".app", ".appex", ".bundle", ".component",
                                                           ".framework", ".plugin", ".vst3", ".xpc" };
        const auto extension = name.extension().string();
        return std::find (extensions.begin(), extensions.end(), extension) != extensions.end();
    }

    juce::String shown (const std::string& relativePath)
    {
        return juce::String::fromUTF8 (relativePath.c_str());
    }

    // The SHA-256 of a regular file, read without following a symbolic link; empty when
    // the file cannot be read.
    std::string hashOf (const fs::path& file)
    {
        const int fd = ::open (file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

        if (fd < 0)
            return {};

        updater::Sha256 hash;
        std::vector<char> buffer (1 << 16);

        for (;;)
        {
            const auto got = ::read (fd, buffer.data(), buffer.size());

            if (got == 0)
                break;

            if (got < 0)
            {
                if (errno == EINTR)
                    continue;

                ::close (fd);
                return {};
            }

            hash.update (buffer.data(), (size_t) got);
        }

        ::close (fd);
        return updater::toHex (hash.finish()).toStdString();
    }

    // Records everything below folder (whose path relative to the bundle is prefix) into
    // records; nested bundles are signed first when signNested is set and listed in
    // nested. Answers an empty string or the sentence of the first fault.
    juce::String collect (const fs::path& folder, const std::string& prefix, bool signNested, Records& records,
                          std::vector<std::string>& nested)
    {
        std::error_code error;
        fs::directory_iterator listing (folder, error);

        if (error)
            return "can't list " + shown (prefix.empty() ? "the bundle" : prefix) + ".";

        for (const auto& item : listing)
        {
            const auto name = item.path().filename().string();
            const auto relative = prefix + name;

            // The manifest is written from the records, so it can't be among them; the
            // names become JSON text, which must be valid UTF-8 to stay one name.
            if (! juce::CharPointer_UTF8::isValidString (name.c_str(), (int) name.size()))
                return "the name of an item in " + shown (prefix.empty() ? "the bundle" : prefix) + " isn't UTF-8.";

            const auto status = item.symlink_status (error);

            if (error)
                return "can't read " + shown (relative) + ".";

            if (relative == manifestPath && fs::is_regular_file (status))
                continue;

            if (fs::is_symlink (status))
            {
                const auto target = fs::read_symlink (item.path(), error);

                if (error)
                    return "can't read the symbolic link " + shown (relative) + ".";

                records[relative] = "link " + target.string();
            }
            else if (fs::is_directory (status) && isNestedBundleName (name))
            {
                if (signNested)
                    if (auto failed = sign (juce::File (item.path().string())); failed.isNotEmpty())
                        return failed;

                const auto hash = hashOf (item.path() / manifestPath);

                if (hash.empty())
                    return "the nested code " + shown (relative) + " is not signed at all.";

                records[relative] = "nested " + hash;
                nested.push_back (relative);
            }
            else if (fs::is_directory (status))
            {
                if (auto failed = collect (item.path(), relative + "/", signNested, records, nested); failed.isNotEmpty())
                    return failed;
            }
            else if (fs::is_regular_file (status))
            {
                const auto hash = hashOf (item.path());

                if (hash.empty())
                    return "can't read " + shown (relative) + ".";

                const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
                records[relative] = "file " + hash + (executable ? " executable" : "");
            }
            else
            {
                return shown (relative) + " is neither a file, a folder nor a symbolic link.";
            }
        }

        return {};
    }

    // True when a link at relativePath (inside the bundle) with this target stays inside
    // the bundle when its ".." steps are followed by name.
    bool staysInside (const std::string& relativePath, const std::string& target)
    {
        if (target.empty() || target.front() == '/')
            return false;

        // The link's own folder is where its target is read from.
        auto depth = (int) std::count (relativePath.begin(), relativePath.end(), '/');

        for (const auto& step : juce::StringArray::fromTokens (juce::String::fromUTF8 (target.c_str()), "/", {}))
        {
            if (step == "..")
                --depth;
            else if (step.isNotEmpty() && step != ".")
                ++depth;

            if (depth < 0)
                return false;
        }

        return true;
    }

    bool readManifest (const fs::path& file, Records& records)
    {
        std::error_code error;
        const auto status = fs::symlink_status (file, error);

        if (error || ! fs::is_regular_file (status) || (std::int64_t) fs::file_size (file, error) > largestManifest)
            return false;

        const auto document = juce::JSON::parse (juce::File (file.string()).loadFileAsString());

        if (document.getProperty ("format", {}).toString() != "velt-seal"
            || (int) document.getProperty ("version", 0) != manifestVersion)
            return false;

        auto* resources = document.getProperty ("resources", {}).getDynamicObject();

        if (resources == nullptr)
            return false;

        for (const auto& property : resources->getProperties())
        {
            if (! property.value.isString())
                return false;

            records[property.name.toString().toStdString()] = property.value.toString().toStdString();
        }

        return true;
    }

    juce::String describe (const juce::File& bundle, const juce::String& fault)
    {
        return bundle.getFullPathName() + ": " + fault;
    }
}

juce::String sign (const juce::File& bundle)
{
    const fs::path root (bundle.getFullPathName().toStdString());
    std::error_code error;

    if (! fs::is_directory (root, error))
        return describe (bundle, "bundle format unrecognized, invalid, or unsuitable.");

    // The manifest's folders are made before the listing, and never through a symbolic
    // link, so the manifest can't be written anywhere but inside the bundle.
    for (const auto* step : { "Contents", "Contents/_CodeSignature" })
    {
        const auto folder = root / step;

        if (fs::is_symlink (fs::symlink_status (folder, error)))
            return describe (bundle, juce::String (step) + " is a symbolic link.");

        if (! fs::is_directory (folder, error) && ! fs::create_directory (folder, error))
            return describe (bundle, "can't make " + juce::String (step) + ".");
    }

    Records records;
    std::vector<std::string> nested;

    if (auto failed = collect (root, {}, true, records, nested); failed.isNotEmpty())
        return describe (bundle, failed);

    auto resources = std::make_unique<juce::DynamicObject>();

    for (const auto& [path, record] : records)
        resources->setProperty (juce::Identifier (juce::String::fromUTF8 (path.c_str())), juce::String::fromUTF8 (record.c_str()));

    auto document = std::make_unique<juce::DynamicObject>();
    document->setProperty ("format", "velt-seal");
    document->setProperty ("version", manifestVersion);
    document->setProperty ("resources", juce::var (resources.release()));

    // replaceWithText writes a temporary file beside the manifest and renames it, so a
    // signature is never left half written.
    if (! bundle.getChildFile (manifestPath).replaceWithText (juce::JSON::toString (juce::var (document.release())) + "\n", false, false, "\n"))
        return describe (bundle, "can't write the signature.");

    return {};
}

juce::String verify (const juce::File& bundle, bool deep, bool strict)
{
    const fs::path root (bundle.getFullPathName().toStdString());
    std::error_code error;

    if (! fs::is_directory (root, error))
        return describe (bundle, fs::exists (root, error) ? "bundle format unrecognized, invalid, or unsuitable." : "No such file or directory.");

    Records recorded;
    std::error_code noManifest;

    if (! fs::exists (fs::symlink_status (root / manifestPath, noManifest)))
        return describe (bundle, "code object is not signed at all.");

    if (! readManifest (root / manifestPath, recorded))
        return describe (bundle, "the signature is damaged.");

    Records present;
    std::vector<std::string> nested;

    if (auto failed = collect (root, {}, false, present, nested); failed.isNotEmpty())
        return describe (bundle, failed);

    // Walk both sorted lists together; the first difference is the one reported.
    auto was = recorded.begin();
    auto is = present.begin();

    while (was != recorded.end() || is != present.end())
    {
        const auto sealed = "a sealed resource is missing or invalid: ";

        if (is == present.end() || (was != recorded.end() && was->first < is->first))
            return describe (bundle, sealed + shown (was->first) + " is missing.");

        if (was == recorded.end() || is->first < was->first)
            return describe (bundle, sealed + shown (is->first) + " was added after signing.");

        if (was->second != is->second)
            return describe (bundle, sealed + shown (is->first) + " was changed.");

        ++was;
        ++is;
    }

    if (strict)
    {
        for (const auto& [path, record] : present)
            if (record.rfind ("link ", 0) == 0 && ! staysInside (path, record.substr (5)))
                return describe (bundle, "invalid destination for symbolic link in bundle: " + shown (path) + ".");
    }

    if (deep)
    {
        for (const auto& path : nested)
            if (auto failed = verify (bundle.getChildFile (juce::String::fromUTF8 (path.c_str())), deep, strict); failed.isNotEmpty())
                return failed;
    }

    return {};
}
}
