#include "SafeUnzip.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace velt::standins
{
namespace
{
    enum class Kind
    {
        folder,
        file,
        link
    };

    struct Entry
    {
        zip_uint64_t index = 0;
        juce::String name;
        std::vector<std::string> steps;
        Kind kind = Kind::file;
        mode_t permissions = 0644;
        time_t modified = 0;
    };

    constexpr zip_uint64_t longestLinkTarget = 4096;

    juce::String quoted (const juce::String& name)
    {
        return "\"" + name + "\"";
    }

    std::string joined (const std::vector<std::string>& steps, size_t count)
    {
        std::string path;

        for (size_t i = 0; i < count; ++i)
            path += (i > 0 ? "/" : "") + steps[i];

        return path;
    }

    /** The fence on entry names: splits a name into the folder steps it takes below the
        destination. Refuses an absolute name and any ".." step (wherever it stands, even
        where it would come back inside); "." and empty steps are dropped. */
    juce::String stepsOf (const juce::String& name, std::vector<std::string>& steps)
    {
        if (name.startsWithChar ('/'))
            return "the entry " + quoted (name) + " has an absolute path.";

        for (const auto& step : juce::StringArray::fromTokens (name, "/", {}))
        {
            if (step == "..")
                return "the entry " + quoted (name) + " leads out of the destination.";

            if (step.isNotEmpty() && step != ".")
                steps.push_back (step.toStdString());
        }

        return {};
    }

    /** Reads the archive's table of entries and checks every name before anything is
        written: a refused name or a path through a symbolic link of the archive refuses
        the whole archive. */
    juce::String listEntries (zip_t* archive, std::vector<Entry>& entries)
    {
        const auto count = zip_get_num_entries (archive, 0);

        for (zip_int64_t i = 0; i < count; ++i)
        {
            Entry entry;
            entry.index = (zip_uint64_t) i;

            zip_stat_t stat;
            zip_stat_init (&stat);

            if (zip_stat_index (archive, entry.index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0)
                return "entry " + juce::String (i) + " can't be read.";

            entry.name = juce::String::fromUTF8 (stat.name);

            if (auto refused = stepsOf (entry.name, entry.steps); refused.isNotEmpty())
                return refused;

            if ((stat.valid & ZIP_STAT_MTIME) != 0)
                entry.modified = stat.mtime;

            zip_uint8_t system = 0;
            zip_uint32_t attributes = 0;
            zip_file_get_external_attributes (archive, entry.index, 0, &system, &attributes);
            const auto mode = system == ZIP_OPSYS_UNIX ? (mode_t) (attributes >> 16) : (mode_t) 0;
            const bool endsInSlash = entry.name.endsWithChar ('/');

            switch (mode & S_IFMT)
            {
                case S_IFLNK: entry.kind = Kind::link; break;
                case S_IFDIR: entry.kind = Kind::folder; break;
                case S_IFREG:
                case 0: entry.kind = endsInSlash ? Kind::folder : Kind::file; break;
                default: return "the entry " + quoted (entry.name) + " is a device, a pipe or a socket.";
            }

            if ((mode & 0777) != 0)
                entry.permissions = mode & 0777;
            else
                entry.permissions = entry.kind == Kind::folder ? 0755 : 0644;

            if (entry.steps.empty())
            {
                if (entry.kind == Kind::folder)
                    continue; // "./": the destination itself

                return "the entry " + quoted (entry.name) + " has no name.";
            }

            // Finder's metadata folder: the real tool turns it into file attributes.
            if (entry.steps.front() == "__MACOSX")
                continue;

            entries.push_back (std::move (entry));
        }

        std::set<std::string> links;

        for (const auto& entry : entries)
            if (entry.kind == Kind::link)
                links.insert (joined (entry.steps, entry.steps.size()));

        for (const auto& entry : entries)
            for (size_t depth = 1; depth < entry.steps.size(); ++depth)
                if (links.count (joined (entry.steps, depth)) > 0)
                    return "the entry " + quoted (entry.name) + " leads through the symbolic link "
                        + quoted (juce::String::fromUTF8 (joined (entry.steps, depth).c_str())) + " of the archive.";

        return {};
    }

    /** Closes a file descriptor when it goes. */
    struct Descriptor final
    {
        explicit Descriptor (int fdToOwn = -1)
            : fd (fdToOwn)
        {
        }
        ~Descriptor() { reset(); }
        Descriptor (Descriptor&& other) noexcept
            : fd (std::exchange (other.fd, -1))
        {
        }
        Descriptor& operator= (Descriptor&& other) noexcept
        {
            reset();
            fd = std::exchange (other.fd, -1);
            return *this;
        }

        void reset()
        {
            if (fd >= 0)
                ::close (fd);

            fd = -1;
        }

        int fd = -1;
    };

    /** Opens (making it when missing) the folder reached by the first count steps below
        root. Every step is opened without following a symbolic link, so the walk can't
        leave root however the folders below it look. */
    Descriptor openFolder (int root, const Entry& entry, size_t count, juce::String& error)
    {
        Descriptor folder (::dup (root));

        for (size_t i = 0; i < count && folder.fd >= 0; ++i)
        {
            const auto* step = entry.steps[i].c_str();
            const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            int next = ::openat (folder.fd, step, flags);

            if (next < 0 && errno == ENOENT && (::mkdirat (folder.fd, step, 0755) == 0 || errno == EEXIST))
                next = ::openat (folder.fd, step, flags);

            if (next < 0)
            {
                error = "the entry " + quoted (entry.name) + " leads through "
                    + quoted (juce::String::fromUTF8 (joined (entry.steps, i + 1).c_str())) + ", which isn't a folder it can use ("
                    + juce::String (std::strerror (errno)) + ").";
                return Descriptor();
            }

            folder = Descriptor (next);
        }

        if (folder.fd < 0 && error.isEmpty())
            error = "can't open the destination.";

        return folder;
    }

    /** Makes room for a file or link named name in folder: removes a file or link there
        (the link itself, never what it points at); a folder in the way is an error. */
    juce::String makeRoom (int folder, const Entry& entry)
    {
        struct stat existing;

        if (::fstatat (folder, entry.steps.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
            return {};

        if (S_ISDIR (existing.st_mode))
            return "a folder is in the way of the entry " + quoted (entry.name) + ".";

        if (::unlinkat (folder, entry.steps.back().c_str(), 0) != 0)
            return "can't replace " + quoted (entry.name) + " (" + juce::String (std::strerror (errno)) + ").";

        return {};
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            data += written;
            size -= (size_t) written;
        }

        return true;
    }

    juce::String unpackEntry (zip_t* archive, int root, const Entry& entry)
    {
        juce::String error;

        if (entry.kind == Kind::folder)
        {
            openFolder (root, entry, entry.steps.size(), error);
            return error;
        }

        auto folder = openFolder (root, entry, entry.steps.size() - 1, error);

        if (folder.fd < 0)
            return error;

        if (auto blocked = makeRoom (folder.fd, entry); blocked.isNotEmpty())
            return blocked;

        auto* source = zip_fopen_index (archive, entry.index, 0);

        if (source == nullptr)
            return "the entry " + quoted (entry.name) + " can't be read (" + juce::String (zip_strerror (archive)) + ").";

        const auto damaged = [&]
        {
            auto sentence = "the entry " + quoted (entry.name) + " is damaged (" + juce::String (zip_file_strerror (source)) + ").";
            zip_fclose (source);
            return sentence;
        };

        std::vector<char> buffer (1 << 16);
        const auto* name = entry.steps.back().c_str();

        if (entry.kind == Kind::link)
        {
            std::string target;

            for (;;)
            {
                const auto got = zip_fread (source, buffer.data(), buffer.size());

                if (got < 0)
                    return damaged();

                if (got == 0)
                    break;

                target.append (buffer.data(), (size_t) got);

                if (target.size() > longestLinkTarget)
                    break;
            }

            zip_fclose (source);

            if (target.empty() || target.size() > longestLinkTarget || target.find ('\0') != std::string::npos)
                return "the symbolic link " + quoted (entry.name) + " has no usable target.";

            if (::symlinkat (target.c_str(), folder.fd, name) != 0)
                return "can't make the symbolic link " + quoted (entry.name) + " (" + juce::String (std::strerror (errno)) + ").";

            return {};
        }

        // O_EXCL with O_NOFOLLOW: the name was just made free, and if anything appeared
        // there since, it is refused rather than written through.
        Descriptor out (::openat (folder.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));

        if (out.fd < 0)
        {
            zip_fclose (source);
            return "can't write " + quoted (entry.name) + " (" + juce::String (std::strerror (errno)) + ").";
        }

        for (;;)
        {
            // At the end of the data libzip compares the CRC and fails on a mismatch.
            const auto got = zip_fread (source, buffer.data(), buffer.size());

            if (got < 0)
                return damaged();

            if (got == 0)
                break;

            if (! writeAll (out.fd, buffer.data(), (size_t) got))
            {
                zip_fclose (source);
                return "can't write " + quoted (entry.name) + " (" + juce::String (std::strerror (errno)) + ").";
            }
        }

        zip_fclose (source);
        ::fchmod (out.fd, entry.permissions);

        if (entry.modified != 0)
        {
            const struct timespec times[2] = { { entry.modified, 0 }, { entry.modified, 0 } };
            ::futimens (out.fd, times);
        }

        if (::close (std::exchange (out.fd, -1)) != 0)
            return "can't write " + quoted (entry.name) + " (" + juce::String (std::strerror (errno)) + ").";

        return {};
    }

    juce::String unpack (zip_t* archive, const juce::File& destination)
    {
        std::vector<Entry> entries;

        if (auto refused = listEntries (archive, entries); refused.isNotEmpty())
            return refused;

        if (! destination.createDirectory())
            return "can't make " + destination.getFullPathName() + ".";

        Descriptor root (::open (destination.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        if (root.fd < 0)
            return "can't open " + destination.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ").";

        for (const auto& entry : entries)
            if (auto failed = unpackEntry (archive, root.fd, entry); failed.isNotEmpty())
                return failed;

        return {};
    }
}

juce::String unpackZip (const juce::File& zip, const juce::File& destination)
{
    int openError = 0;
    auto* archive = zip_open (zip.getFullPathName().toRawUTF8(), ZIP_RDONLY | ZIP_CHECKCONS, &openError);

    if (archive == nullptr)
    {
        zip_error_t error;
        zip_error_init_with_code (&error, openError);
        const juce::String reason (zip_error_strerror (&error));
        zip_error_fini (&error);
        return "Couldn't read " + zip.getFullPathName() + " as a zip archive (" + reason + ").";
    }

    auto failed = unpack (archive, destination);
    zip_discard (archive);

    if (failed.isNotEmpty())
        return "Couldn't unpack " + zip.getFullPathName() + ": " + failed;

    return {};
}
}
