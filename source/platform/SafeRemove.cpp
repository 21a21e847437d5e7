#include "platform/SafeRemove.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velt::platform
{
namespace
{
    // The first few kept entries are named in the outcome; the rest are only counted.
    constexpr int namedKeptLimit = 20;

    constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    bool sameEntry (const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    /** What became of an entry that was looked at. */
    enum class Found
    {
        usable, // the user's own, on the tree's file system
        gone, // no longer there
        kept // left alone, and noted
    };

    /** Renames an entry from one folder to another unless the new name is taken. */
    bool renameIfFree (int fromFd, const char* from, int toFd, const char* to)
    {
#if defined(RENAME_NOREPLACE)
        return ::renameat2 (fromFd, from, toFd, to, RENAME_NOREPLACE) == 0;
#elif defined(RENAME_EXCL)
        return ::renameatx_np (fromFd, from, toFd, to, RENAME_EXCL) == 0;
#else
        struct stat st
        {
        };
        return ::fstatat (toFd, to, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT
            && ::renameat (fromFd, from, toFd, to) == 0;
#endif
    }

    /** The walk over one tree; owns the descriptor of its top folder. Runs, like all of
        this file, on the thread of the caller of removeTree.

        The tree is flattened as it goes: each folder at the top is emptied by moving the
        folders inside it up to the top (under fresh names) and removing its other entries,
        then removed itself. Nothing happens more than two levels down, whatever the depth:
        no descriptor or stack frame is held per level, and the system's cost of removing a
        folder, which grows with the folder's depth, stays small. */
    class Walk
    {
    public:
        Walk (const juce::File& treePath, Removal& outcome)
            : tree (treePath)
            , result (outcome)
        {
        }

        ~Walk()
        {
            if (top >= 0)
                ::close (top);
        }

        /** Empties the tree whose top folder, already checked to be the user's own, is
            open at topFd (the walk takes it over). */
        void empty (int topFd, const struct stat& seen)
        {
            top = topFd;
            device = seen.st_dev;
            makeWritable (top, seen);

            // Until a scan of the top finds nothing left to do: entries moved up while a
            // scan runs may or may not show in it.
            for (bool acted = true; acted;)
            {
                acted = false;
                const auto scanFd = ::dup (top);
                auto* dir = scanFd >= 0 ? ::fdopendir (scanFd) : nullptr;

                if (dir == nullptr)
                {
                    if (scanFd >= 0)
                        ::close (scanFd);

                    keep ({}, "it could not be read");
                    return;
                }

                ::rewinddir (dir);

                while (auto* entry = ::readdir (dir))
                {
                    const std::string name = entry->d_name;

                    if (name != "." && name != ".." && kept.count (name) == 0)
                    {
                        acted = true;
                        removeAtTop (name);

                        // What the removal moved up goes next, so a deep chain is undone
                        // in one pass.
                        while (! movedUp.empty())
                        {
                            const auto next = movedUp.back();
                            movedUp.pop_back();
                            removeAtTop (next);
                        }
                    }
                }

                ::closedir (dir);
            }
        }

        bool keptAnything() const { return ! kept.empty(); }

    private:
        /** Removes one entry of the top folder: a file or a link by its name, a folder of
            the user's after emptying it. What is kept is added to `kept`. */
        void removeAtTop (const std::string& name)
        {
            struct stat st
            {
            };

            if (look (top, name, st, name) != Found::usable)
                return;

            if (! S_ISDIR (st.st_mode))
            {
                unlinkIn (top, name, name);
                return;
            }

            int folderFd = -1;

            if (openChecked (top, name, st, name, folderFd) != Found::usable)
                return;

            bool whole = true;
            const auto scanFd = ::dup (folderFd);
            auto* dir = scanFd >= 0 ? ::fdopendir (scanFd) : nullptr;

            if (dir == nullptr)
            {
                if (scanFd >= 0)
                    ::close (scanFd);

                ::close (folderFd);
                keep (name, "it could not be read");
                return;
            }

            while (auto* entry = ::readdir (dir))
            {
                const std::string inner = entry->d_name;
                const auto where = name + "/" + inner;
                struct stat innerSt
                {
                };

                if (inner == "." || inner == "..")
                    continue;

                if (const auto found = look (folderFd, inner, innerSt, where); found != Found::usable)
                {
                    whole = whole && found == Found::gone;
                    continue;
                }

                if (! S_ISDIR (innerSt.st_mode))
                    whole = unlinkIn (folderFd, inner, where) && whole;
                else
                    whole = moveUp (folderFd, inner, innerSt, where) && whole;
            }

            ::closedir (dir);
            ::close (folderFd);

            if (! whole)
            {
                kept.insert (name);
                return;
            }

            if (::unlinkat (top, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                keep (name, std::strerror (errno));
        }

        /** Reads an entry of a folder without following it. An entry that is not the
            user's, or a folder on another file system, is kept. */
        Found look (int folderFd, const std::string& name, struct stat& st, const std::string& where)
        {
            if (::fstatat (folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            {
                if (errno == ENOENT)
                    return Found::gone;

                keep (where, std::strerror (errno));
                return Found::kept;
            }

            if (st.st_uid != ::geteuid())
            {
                keep (where, "it belongs to another user");
                return Found::kept;
            }

            if (S_ISDIR (st.st_mode) && st.st_dev != device)
            {
                keep (where, "it is on another file system");
                return Found::kept;
            }

            return Found::usable;
        }

        /** A file or a link: only its name goes, never what a link points at. */
        bool unlinkIn (int folderFd, const std::string& name, const std::string& where)
        {
            if (::unlinkat (folderFd, name.c_str(), 0) == 0 || errno == ENOENT)
                return true;

            keep (where, std::strerror (errno));
            return false;
        }

        /** Opens a folder that was looked at into `fd`; the handle must lead to that very
            folder, which is then made writable for the user so its entries can go. One
            changed meanwhile into a link or a file is removed by its name, never followed
            (gone); any other change keeps it. */
        Found openChecked (int folderFd, const std::string& name, const struct stat& seen, const std::string& where, int& fd)
        {
            fd = ::openat (folderFd, name.c_str(), folderFlags);
            const auto openError = errno;
            struct stat st
            {
            };

            if (fd >= 0 && ::fstat (fd, &st) == 0 && S_ISDIR (st.st_mode) && sameEntry (st, seen) && st.st_uid == ::geteuid())
            {
                makeWritable (fd, st);
                return Found::usable;
            }

            if (fd >= 0)
                ::close (fd);
            else if (openError == ENOENT
                     || ((openError == ELOOP || openError == ENOTDIR) && ::unlinkat (folderFd, name.c_str(), 0) == 0))
                return Found::gone;

            fd = -1;
            keep (where, "it changed while it was being opened");
            return Found::kept;
        }

        /** Moves a folder of the folder being emptied up to the top, under a fresh name. */
        bool moveUp (int folderFd, const std::string& name, const struct stat& seen, const std::string& where)
        {
            // Moving a folder rewrites its link to its parent, which needs it writable.
            if ((seen.st_mode & S_IRWXU) != S_IRWXU)
            {
                int fd = -1;

                if (const auto found = openChecked (folderFd, name, seen, where, fd); found != Found::usable)
                    return found == Found::gone;

                ::close (fd);
            }

            for (int attempt = 0; attempt < 100; ++attempt)
            {
                const auto fresh = ".removing-" + std::to_string (++movedCount);

                if (renameIfFree (folderFd, name.c_str(), top, fresh.c_str()))
                {
                    movedUp.push_back (fresh);
                    return true;
                }

                if (errno == ENOENT)
                    return true;

                if (errno != EEXIST && errno != ENOTEMPTY)
                    break;
            }

            keep (where, "it could not be moved up to be removed");
            return false;
        }

        static void makeWritable (int fd, const struct stat& st)
        {
            if ((st.st_mode & S_IRWXU) != S_IRWXU)
                ::fchmod (fd, (st.st_mode & 07777) | S_IRWXU);
        }

        /** Notes an entry (a path below the tree) that stays, with why. Entries at the top
            are not looked at again. */
        void keep (const std::string& where, const juce::String& why)
        {
            kept.insert (where.substr (0, where.find ('/')));

            if (++result.leftAloneCount <= namedKeptLimit)
                result.leftAlone.add ((where.empty() ? tree : tree.getChildFile (juce::String::fromUTF8 (where.c_str()))).getFullPathName()
                                      + ": left alone, " + why + ".");
        }

        const juce::File tree;
        Removal& result;
        int top = -1;
        dev_t device {};
        std::set<std::string> kept;
        std::vector<std::string> movedUp;
        unsigned long long movedCount = 0;
    };
}

//==============================================================================
Removal removeTree (const juce::File& parent, const juce::String& name)
{
    Removal result;
    const auto component = name.toStdString();

    if (component.empty() || component == "." || component == ".." || name.containsChar ('/'))
    {
        result.leftAloneCount = 1;
        result.leftAlone.add (parent.getFullPathName() + "/" + name + ": left alone, it is not one name in its folder.");
        return result;
    }

    const auto parentFd = ::open (parent.getFullPathName().toRawUTF8(), folderFlags);

    if (parentFd < 0)
    {
        result.removed = errno == ENOENT;

        if (! result.removed)
        {
            result.leftAloneCount = 1;
            result.leftAlone.add (parent.getFullPathName() + ": left alone, its folder could not be opened.");
        }

        return result;
    }

    struct stat st
    {
    };

    if (::fstatat (parentFd, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    {
        result.removed = errno == ENOENT;
    }
    else if (st.st_uid != ::geteuid())
    {
        result.leftAloneCount = 1;
        result.leftAlone.add (parent.getChildFile (name).getFullPathName() + ": left alone, it belongs to another user.");
    }
    else if (! S_ISDIR (st.st_mode))
    {
        result.removed = ::unlinkat (parentFd, component.c_str(), 0) == 0 || errno == ENOENT;
    }
    else
    {
        const auto topFd = ::openat (parentFd, component.c_str(), folderFlags);
        struct stat opened
        {
        };

        if (topFd >= 0 && ::fstat (topFd, &opened) == 0 && sameEntry (opened, st) && opened.st_uid == ::geteuid())
        {
            Walk walk (parent.getChildFile (name), result);
            walk.empty (topFd, opened);

            if (! walk.keptAnything())
            {
                result.removed = ::unlinkat (parentFd, component.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
                const auto removeError = errno;

                if (! result.removed && result.leftAloneCount == 0)
                {
                    result.leftAloneCount = 1;
                    result.leftAlone.add (parent.getChildFile (name).getFullPathName() + ": left alone, " + juce::String (std::strerror (removeError)) + ".");
                }
            }
        }
        else
        {
            if (topFd >= 0)
                ::close (topFd);

            result.leftAloneCount = 1;
            result.leftAlone.add (parent.getChildFile (name).getFullPathName() + ": left alone, it changed while it was being opened.");
        }
    }

    ::close (parentFd);
    return result;
}

Removal removeTree (const juce::File& tree)
{
    return removeTree (tree.getParentDirectory(), tree.getFileName());
}

bool ownedByUser (const juce::File& entry)
{
    struct stat st
    {
    };
    return ::lstat (entry.getFullPathName().toRawUTF8(), &st) == 0 && st.st_uid == ::geteuid();
}
}
