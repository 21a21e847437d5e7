#include "SafeUnzip.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

// Everything here runs on the one thread of the stand-in that unpacks (ditto, open); "Tool
// thread" below means that thread.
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

    /** A place in the tree of names the entries use: the destination itself (node 0) or
        one step below its parent. Unpacking notes what it made there and which file it
        is on disk, so that a failed run removes what it made and nothing else. */
    struct Node
    {
        size_t parent = 0;
        std::string step;

        /** An entry of the archive makes it a symbolic link. */
        bool isLink = false;

        /** This run made it: a folder, a file or a link. */
        bool made = false;

        bool identified = false;
        dev_t device = 0;
        ino_t inode = 0;

        /** Notes which file this is on disk. Tool thread. */
        void identify (const struct stat& status)
        {
            identified = true;
            device = status.st_dev;
            inode = status.st_ino;
        }

        /** Whether status describes the very file identify noted. Tool thread. */
        bool is (const struct stat& status) const
        {
            return identified && device == status.st_dev && inode == status.st_ino;
        }
    };

    /** Every name of the archive as a tree of steps, each step stored once, so that
        whatever is done along an entry's name costs the name's length, however deep it
        goes. */
    struct Tree
    {
        using Children = std::map<std::pair<size_t, std::string>, size_t>;

        std::vector<Node> nodes { Node {} };
        Children children;

        /** The node one step below parent, added when missing. Tool thread. */
        size_t add (size_t parent, const std::string& step)
        {
            const auto [where, added] = children.try_emplace ({ parent, step }, nodes.size());

            if (added)
            {
                Node node;
                node.parent = parent;
                node.step = step;
                nodes.push_back (std::move (node));
            }

            return where->second;
        }

        /** Where node's children start in children (they lie together, in name order).
            Tool thread. */
        Children::const_iterator firstChildOf (size_t node) const
        {
            return children.lower_bound ({ node, std::string() });
        }

        /** The nodes from the top step down to node, the destination left out. Tool
            thread. */
        std::vector<size_t> way (size_t node) const
        {
            std::vector<size_t> steps;

            for (; node != 0; node = nodes[node].parent)
                steps.push_back (node);

            std::reverse (steps.begin(), steps.end());
            return steps;
        }

        /** Node's path below the destination, for sentences. Tool thread. */
        juce::String path (size_t node) const
        {
            std::string text;

            for (auto step : way (node))
                text += (text.empty() ? "" : "/") + nodes[step].step;

            return juce::String::fromUTF8 (text.data(), (int) text.size());
        }
    };

    struct Entry
    {
        zip_uint64_t index = 0;
        juce::String name;
        size_t node = 0;
        Kind kind = Kind::file;
        mode_t permissions = 0644;
        time_t modified = 0;

        /** The size its table of entries declares: what the hub counted on when it made
            room, and so the most this entry may write. */
        zip_uint64_t size = 0;
    };

    /** Where an entry lies in the archive, read from the archive's own bytes: libzip
        doesn't say. */
    struct Record
    {
        /** The name's bytes as stored, a NUL among them included. */
        std::string name;
        std::uint64_t compressedSize = 0;

        /** The entry's local header, and just past its compressed data. */
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };

    constexpr zip_uint64_t longestLinkTarget = 4096;

    /** Quotes a name for a sentence. Tool thread. */
    juce::String quoted (const juce::String& name)
    {
        return "\"" + name + "\"";
    }

    /** Whether c is a control character (C0, DEL or C1), which no file name of a bundle
        holds. Tool thread. */
    bool isControl (juce::juce_wchar c)
    {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f);
    }

    /** Whether name holds a control character. Tool thread. */
    bool hasControl (const juce::String& name)
    {
        for (auto c : name)
            if (isControl (c))
                return true;

        return false;
    }

    /** A stored name as a sentence shows it: each control character or NUL as "?". Tool
        thread. */
    juce::String shown (const std::string& bytes)
    {
        auto text = bytes;

        for (auto& c : text)
            if ((unsigned char) c < 0x20 || c == 0x7f)
                c = '?';

        juce::String name;

        for (auto c : juce::String::fromUTF8 (text.data(), (int) text.size()))
            name << juce::String::charToString (isControl (c) ? (juce::juce_wchar) '?' : c);

        return name;
    }

    //==============================================================================
    /** The little-endian number in count bytes at bytes. Tool thread. */
    std::uint64_t little (const unsigned char* bytes, int count)
    {
        std::uint64_t value = 0;

        for (int i = count; --i >= 0;)
            value = (value << 8) | bytes[i];

        return value;
    }

    /** Reads exactly size bytes at offset. Tool thread. */
    bool readAt (int fd, std::uint64_t offset, unsigned char* into, size_t size)
    {
        while (size > 0)
        {
            const auto got = ::pread (fd, into, size, (off_t) offset);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                return false;

            into += got;
            offset += (std::uint64_t) got;
            size -= (size_t) got;
        }

        return true;
    }

    /** The CRC-32 of bytes, as zip stores it. Tool thread. */
    std::uint32_t crcOf (const std::string& bytes)
    {
        std::uint32_t crc = 0xffffffff;

        for (auto byte : bytes)
        {
            crc ^= (unsigned char) byte;

            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }

        return ~crc;
    }

    /** Reads the archive's table of entries from its bytes the way libzip reads it (the
        zip64 sizes and offsets, a name given again as UTF-8), with where each entry's local
        header starts and its data ends. Tool thread. */
    juce::String readRecords (int fd, std::vector<Record>& records)
    {
        const juce::String unreadable ("its table of entries can't be read.");
        struct stat status;

        if (::fstat (fd, &status) != 0)
            return unreadable;

        const auto size = (std::uint64_t) status.st_size;

        // The end record (22 bytes) stands at the end, followed by a comment of at most
        // 65,535 bytes.
        const auto tailSize = (size_t) std::min<std::uint64_t> (size, 22 + 0xffff);
        std::vector<unsigned char> tail (tailSize);

        if (tailSize < 22 || ! readAt (fd, size - tailSize, tail.data(), tailSize))
            return unreadable;

        auto end = tailSize;

        for (auto at = tailSize - 22 + 1; at-- > 0;)
        {
            if (little (&tail[at], 4) == 0x06054b50 && at + 22 + little (&tail[at + 20], 2) <= tailSize)
            {
                end = at;
                break;
            }
        }

        if (end == tailSize)
            return unreadable;

        auto count = little (&tail[end + 10], 2);
        auto tableSize = little (&tail[end + 12], 4);
        auto tableStart = little (&tail[end + 16], 4);
        const auto endOffset = size - tailSize + end;
        unsigned char locator[20];

        // A zip64 archive's locator stands just before the end record and leads to the
        // zip64 end record, which holds the full figures.
        if (endOffset >= sizeof (locator) && readAt (fd, endOffset - sizeof (locator), locator, sizeof (locator))
            && little (locator, 4) == 0x07064b50)
        {
            unsigned char record[56];

            if (! readAt (fd, little (locator + 8, 8), record, sizeof (record)) || little (record, 4) != 0x06064b50)
                return unreadable;

            count = little (record + 32, 8);
            tableSize = little (record + 40, 8);
            tableStart = little (record + 48, 8);
        }

        if (tableStart > size || tableSize > size - tableStart || count > tableSize / 46)
            return unreadable;

        std::vector<unsigned char> table ((size_t) tableSize);

        if (! readAt (fd, tableStart, table.data(), table.size()))
            return unreadable;

        size_t at = 0;

        for (std::uint64_t i = 0; i < count; ++i)
        {
            const auto* item = table.data() + at;

            if (table.size() - at < 46 || little (item, 4) != 0x02014b50)
                return unreadable;

            const auto nameLength = (size_t) little (item + 28, 2);
            const auto extraLength = (size_t) little (item + 30, 2);
            const auto length = 46 + nameLength + extraLength + (size_t) little (item + 32, 2);

            if (table.size() - at < length)
                return unreadable;

            Record record;
            record.name.assign ((const char*) item + 46, nameLength);
            record.compressedSize = little (item + 20, 4);
            record.start = little (item + 42, 4);
            auto uncompressedSize = little (item + 24, 4);
            bool sawUnicodeName = false;
            std::string unicodeName;

            for (const auto* extra = item + 46 + nameLength; extra + 4 <= item + 46 + nameLength + extraLength;)
            {
                const auto id = little (extra, 2);
                const auto fieldLength = (size_t) little (extra + 2, 2);
                const auto* field = extra + 4;

                if (field + fieldLength > item + 46 + nameLength + extraLength)
                    break;

                if (id == 0x0001)
                {
                    // Only the figures the table marks as too large for 32 bits, in this order.
                    size_t used = 0;

                    for (auto* figure : { &uncompressedSize, &record.compressedSize, &record.start })
                    {
                        if (*figure == 0xffffffff && used + 8 <= fieldLength)
                        {
                            *figure = little (field + used, 8);
                            used += 8;
                        }
                    }
                }
                else if (id == 0x7075 && ! sawUnicodeName)
                {
                    // The name again in UTF-8; it counts while it belongs to the stored name.
                    sawUnicodeName = true;

                    if (fieldLength >= 5 && field[0] == 1 && little (field + 1, 4) == crcOf (record.name))
                        unicodeName.assign ((const char*) field + 5, fieldLength - 5);
                }

                extra = field + fieldLength;
            }

            if (! unicodeName.empty())
                record.name = unicodeName;

            unsigned char local[30];

            if (record.start > size || record.compressedSize > size
                || ! readAt (fd, record.start, local, sizeof (local)) || little (local, 4) != 0x04034b50)
                return unreadable;

            record.end = record.start + sizeof (local) + little (local + 26, 2) + little (local + 28, 2) + record.compressedSize;
            records.push_back (std::move (record));
            at += length;
        }

        return {};
    }

    /** Refuses entries that share bytes of the archive. Sorted by where they start, each
        must end before the next one starts: a zip bomb lets each entry's data run on into
        the next entry, so that a small archive unpacks to gigabytes. Tool thread. */
    juce::String refuseOverlaps (const std::vector<Record>& records)
    {
        std::vector<const Record*> order;

        for (const auto& record : records)
            order.push_back (&record);

        std::stable_sort (order.begin(), order.end(), [] (const Record* a, const Record* b)
                          { return a->start < b->start; });

        for (size_t i = 1; i < order.size(); ++i)
            if (order[i - 1]->end > order[i]->start)
                return "the entries " + quoted (shown (order[i - 1]->name)) + " and " + quoted (shown (order[i]->name))
                    + " overlap in the archive, the way a zip bomb's entries do.";

        return {};
    }

    //==============================================================================
    /** The fence on entry names: splits a name into the folder steps it takes below the
        destination. Refuses an absolute name and any ".." step (wherever it stands, even
        where it would come back inside); "." and empty steps are dropped. Tool thread. */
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
        written: a name holding a NUL or a control character, a refused name or a path
        through a symbolic link of the archive refuses the whole archive. Each entry's name
        is placed in tree. Tool thread. */
    juce::String listEntries (zip_t* archive, const std::vector<Record>& records, Tree& tree, std::vector<Entry>& entries)
    {
        const juce::String inconsistent ("its table of entries doesn't read the same twice.");
        const auto count = zip_get_num_entries (archive, 0);

        if (count < 0 || (zip_uint64_t) count != records.size())
            return inconsistent;

        for (zip_int64_t i = 0; i < count; ++i)
        {
            Entry entry;
            entry.index = (zip_uint64_t) i;
            const auto& record = records[(size_t) i];

            zip_stat_t stat;
            zip_stat_init (&stat);

            if (zip_stat_index (archive, entry.index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0)
                return "entry " + juce::String (i) + " can't be read.";

            entry.name = juce::String::fromUTF8 (stat.name);

            // Libzip ends a name at its first NUL, so a NUL would put the entry under
            // another name.
            if (record.name.find ('\0') != std::string::npos || hasControl (entry.name))
                return "the entry " + quoted (shown (record.name)) + " has a NUL or a control character in its name.";

            const auto* raw = zip_get_name (archive, entry.index, ZIP_FL_ENC_RAW);

            if (raw == nullptr || record.name != raw || (stat.valid & ZIP_STAT_COMP_SIZE) == 0
                || stat.comp_size != record.compressedSize || (stat.valid & ZIP_STAT_SIZE) == 0)
                return inconsistent;

            entry.size = stat.size;

            std::vector<std::string> steps;

            if (auto refused = stepsOf (entry.name, steps); refused.isNotEmpty())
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

            if (steps.empty())
            {
                if (entry.kind == Kind::folder)
                    continue; // "./": the destination itself

                return "the entry " + quoted (entry.name) + " has no name.";
            }

            // Finder's metadata folder: the real tool turns it into file attributes.
            if (steps.front() == "__MACOSX")
                continue;

            for (const auto& step : steps)
                entry.node = tree.add (entry.node, step);

            entries.push_back (std::move (entry));
        }

        for (const auto& entry : entries)
            if (entry.kind == Kind::link)
                tree.nodes[entry.node].isLink = true;

        for (const auto& entry : entries)
            for (auto node = tree.nodes[entry.node].parent; node != 0; node = tree.nodes[node].parent)
                if (tree.nodes[node].isLink)
                    return "the entry " + quoted (entry.name) + " leads through the symbolic link "
                        + quoted (tree.path (node)) + " of the archive.";

        return {};
    }

    //==============================================================================
    /** Closes a file descriptor when it goes. Tool thread. */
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

    constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    /** What unpacking works with: the archive, the destination's handle, the tree of
        names (where it notes what it made) and the process's umask. Tool thread. */
    struct Unpacking
    {
        zip_t* archive = nullptr;
        int root = -1;
        Tree& tree;
        mode_t umask = 022;
    };

    /** Opens (making it when missing) the folder of node, one step at a time from the
        destination. Every step is opened without following a symbolic link, so the walk
        can't leave the destination however the folders below it look. Tool thread. */
    Descriptor openFolder (Unpacking& unpacking, size_t node, const Entry& entry, juce::String& error)
    {
        Descriptor folder (::dup (unpacking.root));

        for (auto step : unpacking.tree.way (node))
        {
            if (folder.fd < 0)
                break;

            auto& place = unpacking.tree.nodes[step];
            const auto* name = place.step.c_str();
            int next = ::openat (folder.fd, name, folderFlags);

            if (next < 0 && errno == ENOENT)
            {
                if (::mkdirat (folder.fd, name, 0755) == 0)
                    place.made = true;

                if (place.made || errno == EEXIST)
                    next = ::openat (folder.fd, name, folderFlags);
            }

            struct stat status;

            if (next < 0 || ::fstat (next, &status) != 0)
            {
                error = "the entry " + quoted (entry.name) + " leads through " + quoted (unpacking.tree.path (step))
                    + ", which isn't a folder it can use (" + juce::String (std::strerror (errno)) + ").";

                if (next >= 0)
                    ::close (next);

                return Descriptor();
            }

            place.identify (status);
            folder = Descriptor (next);
        }

        if (folder.fd < 0 && error.isEmpty())
            error = "can't open the destination.";

        return folder;
    }

    /** Makes room for a file or link named name in folder: removes a file or link there
        (the link itself, never what it points at); a folder in the way is an error. Tool
        thread. */
    juce::String makeRoom (int folder, const char* name, const Entry& entry)
    {
        struct stat existing;

        if (::fstatat (folder, name, &existing, AT_SYMLINK_NOFOLLOW) != 0)
            return {};

        if (S_ISDIR (existing.st_mode))
            return "a folder is in the way of the entry " + quoted (entry.name) + ".";

        if (::unlinkat (folder, name, 0) != 0)
            return "can't replace " + quoted (entry.name) + " (" + juce::String (std::strerror (errno)) + ").";

        return {};
    }

    /** Writes all of size bytes to fd. Tool thread. */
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

    /** The sentence for an entry whose data runs past the size it declares. Tool thread. */
    juce::String longerThanDeclared (const Entry& entry)
    {
        return "the entry " + quoted (entry.name) + " holds more than the " + juce::String ((juce::int64) entry.size)
            + " bytes it declares.";
    }

    /** Unpacks one entry below the destination. Whatever the compressed data holds, no entry
        writes more than the size it declares, so the archive never takes more room than its
        table of entries promised. Tool thread. */
    juce::String unpackEntry (Unpacking& unpacking, const Entry& entry)
    {
        juce::String error;

        if (entry.kind == Kind::folder)
        {
            openFolder (unpacking, entry.node, entry, error);
            return error;
        }

        auto& place = unpacking.tree.nodes[entry.node];
        auto folder = openFolder (unpacking, place.parent, entry, error);

        if (folder.fd < 0)
            return error;

        const auto* name = place.step.c_str();

        if (auto blocked = makeRoom (folder.fd, name, entry); blocked.isNotEmpty())
            return blocked;

        auto* source = zip_fopen_index (unpacking.archive, entry.index, 0);

        if (source == nullptr)
            return "the entry " + quoted (entry.name) + " can't be read (" + juce::String (zip_strerror (unpacking.archive)) + ").";

        const auto damaged = [&]
        {
            auto sentence = "the entry " + quoted (entry.name) + " is damaged (" + juce::String (zip_file_strerror (source)) + ").";
            zip_fclose (source);
            return sentence;
        };

        std::vector<char> buffer (1 << 16);
        struct stat status;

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

            if (target.size() > entry.size)
                return longerThanDeclared (entry);

            if (target.empty() || target.size() > longestLinkTarget || target.find ('\0') != std::string::npos)
                return "the symbolic link " + quoted (entry.name) + " has no usable target.";

            if (::symlinkat (target.c_str(), folder.fd, name) != 0)
                return "can't make the symbolic link " + quoted (entry.name) + " (" + juce::String (std::strerror (errno)) + ").";

            place.made = true;

            if (::fstatat (folder.fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                place.identify (status);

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

        place.made = true;

        if (::fstat (out.fd, &status) == 0)
            place.identify (status);

        for (zip_uint64_t written = 0;;)
        {
            // At the end of the data libzip compares the CRC and fails on a mismatch; the
            // size is checked here, before a byte too many reaches the disk.
            const auto got = zip_fread (source, buffer.data(), buffer.size());

            if (got < 0)
                return damaged();

            if (got == 0)
                break;

            written += (zip_uint64_t) got;

            if (written > entry.size)
            {
                zip_fclose (source);
                return longerThanDeclared (entry);
            }

            if (! writeAll (out.fd, buffer.data(), (size_t) got))
            {
                zip_fclose (source);
                return "can't write " + quoted (entry.name) + " (" + juce::String (std::strerror (errno)) + ").";
            }
        }

        zip_fclose (source);

        // As the real tool does: the entry's bits under the umask, and never writable by
        // group or others, whatever the archive asks.
        ::fchmod (out.fd, entry.permissions & ~unpacking.umask & ~(mode_t) (S_IWGRP | S_IWOTH));

        if (entry.modified != 0)
        {
            const struct timespec times[2] = { { entry.modified, 0 }, { entry.modified, 0 } };
            ::futimens (out.fd, times);
        }

        if (::close (std::exchange (out.fd, -1)) != 0)
            return "can't write " + quoted (entry.name) + " (" + juce::String (std::strerror (errno)) + ").";

        return {};
    }

    /** Removes every folder, file and link this run made below root, deepest first, and
        only while each is still the very file it made. The walk holds one folder handle
        at a time, going down by name and back up through "..", each step checked against
        what was noted, so no path is ever longer than one name however deep the tree.
        Answers whether everything made is gone. Tool thread. */
    bool removeWhatWasMade (int root, const Tree& tree)
    {
        bool removedAll = true;
        Descriptor here (::dup (root));
        size_t node = 0;
        std::vector<Tree::Children::const_iterator> next { tree.firstChildOf (0) };

        while (here.fd >= 0)
        {
            auto& child = next.back();

            if (child != tree.children.end() && child->first.first == node)
            {
                const auto& place = tree.nodes[child->second];
                const auto index = child->second;
                ++child;
                struct stat status;

                if (::fstatat (here.fd, place.step.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || ! place.is (status))
                {
                    removedAll = removedAll && ! place.made;
                    continue;
                }

                if (! S_ISDIR (status.st_mode))
                {
                    if (place.made && ::unlinkat (here.fd, place.step.c_str(), 0) != 0)
                        removedAll = false;

                    continue;
                }

                Descriptor inside (::openat (here.fd, place.step.c_str(), folderFlags));

                if (inside.fd < 0 || ::fstat (inside.fd, &status) != 0 || ! place.is (status))
                {
                    removedAll = removedAll && ! place.made;
                    continue;
                }

                here = std::move (inside);
                node = index;
                next.push_back (tree.firstChildOf (node));
                continue;
            }

            next.pop_back();

            if (node == 0)
                break;

            const auto& place = tree.nodes[node];
            Descriptor up (::openat (here.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat status;

            // Something moved the folder meanwhile: nothing more is removed from where ".."
            // now leads.
            if (up.fd < 0 || ::fstat (up.fd, &status) != 0 || ! tree.nodes[place.parent].is (status))
                return false;

            here = std::move (up);

            if (place.made && ::unlinkat (here.fd, place.step.c_str(), AT_REMOVEDIR) != 0)
                removedAll = false;

            node = place.parent;
        }

        return removedAll && here.fd >= 0;
    }

    /** The process's umask, read without changing it for long. Tool thread. */
    mode_t currentUmask()
    {
        const auto mask = ::umask (022);
        ::umask (mask);
        return mask;
    }

    /** Checks the whole archive, then unpacks it; when an entry fails, removes everything
        made so far. Tool thread. */
    juce::String unpack (zip_t* archive, int zipFile, const juce::File& destination)
    {
        std::vector<Record> records;

        if (auto unreadable = readRecords (zipFile, records); unreadable.isNotEmpty())
            return unreadable;

        if (auto refused = refuseOverlaps (records); refused.isNotEmpty())
            return refused;

        Tree tree;
        std::vector<Entry> entries;

        if (auto refused = listEntries (archive, records, tree, entries); refused.isNotEmpty())
            return refused;

        // The folders made for the destination itself, deepest first, so a failure can
        // take them back too.
        juce::Array<juce::File> madeFolders;

        for (auto folder = destination; ! folder.exists() && folder != folder.getParentDirectory(); folder = folder.getParentDirectory())
            madeFolders.add (folder);

        if (! destination.createDirectory())
            return "can't make " + destination.getFullPathName() + ".";

        Descriptor root (::open (destination.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat status;

        if (root.fd < 0 || ::fstat (root.fd, &status) != 0)
            return "can't open " + destination.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ").";

        tree.nodes[0].identify (status);
        Unpacking unpacking { archive, root.fd, tree, currentUmask() };

        for (const auto& entry : entries)
        {
            if (auto failed = unpackEntry (unpacking, entry); failed.isNotEmpty())
            {
                if (! removeWhatWasMade (root.fd, tree))
                    return failed + " Some of what was unpacked is left in " + destination.getFullPathName() + ".";

                root.reset();

                for (const auto& folder : madeFolders)
                    ::rmdir (folder.getFullPathName().toRawUTF8());

                return failed + " Nothing of it was kept.";
            }
        }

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

    Descriptor file (::open (zip.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC));
    auto failed = file.fd < 0 ? "it can't be opened (" + juce::String (std::strerror (errno)) + ")."
                              : unpack (archive, file.fd, destination);
    zip_discard (archive);

    if (failed.isNotEmpty())
        return "Couldn't unpack " + zip.getFullPathName() + ": " + failed;

    return {};
}
}
