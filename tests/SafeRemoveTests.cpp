#include "TestSupport.h"
#include "platform/SafeRemove.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using velt::platform::removeTree;

namespace
{
/** A user id no account has, for entries of "another user" (needs root to hand out). */
uid_t unusedUid()
{
    uid_t uid = 54321;

    while (::getpwuid (uid) != nullptr)
        ++uid;

    return uid;
}

/** A leftover folder and, outside it, a victim's folder that must survive any removal. */
struct SafeRemove : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (victim.getChildFile ("Documents").createDirectory());
        ASSERT_TRUE (victim.getChildFile ("Documents/song.txt").replaceWithText ("verse"));
        ASSERT_TRUE (victim.getChildFile ("notes.txt").replaceWithText ("keep"));
        ASSERT_TRUE (leftover.getChildFile ("TORVALE.app/Contents/MacOS").createDirectory());
        ASSERT_TRUE (leftover.getChildFile ("TORVALE.app/Contents/MacOS/TORVALE").replaceWithText ("binary"));
    }

    void expectVictimWhole() const
    {
        EXPECT_EQ (victim.getChildFile ("Documents/song.txt").loadFileAsString(), "verse");
        EXPECT_EQ (victim.getChildFile ("notes.txt").loadFileAsString(), "keep");
    }

    velt::test::TempFolder root;
    juce::File victim = root / "victim";
    juce::File leftover = root / "Applications/.velt-unpack-a1B2c3";
};
}

//==============================================================================
TEST_F (SafeRemove, linksInsideAreRemovedAsLinksAndWhatTheyPointAtStays)
{
    const std::pair<const char*, juce::File> links[] = {
        { "folder link", victim.getChildFile ("Documents") },
        { "TORVALE.app/Contents/file link", victim.getChildFile ("notes.txt") },
        { "TORVALE.app/Contents/MacOS/up", root.get() },
        { "dangling", victim.getChildFile ("missing") },
    };

    for (auto& [name, target] : links)
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), leftover.getChildFile (name).getFullPathName().toRawUTF8()), 0) << name;

    const auto removal = removeTree (leftover);

    EXPECT_TRUE (removal.removed) << removal.leftAlone.joinIntoString ("\n");
    EXPECT_FALSE (leftover.exists());
    EXPECT_TRUE (leftover.getParentDirectory().isDirectory());
    expectVictimWhole();

    // The tree itself a link: only the link goes.
    ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), leftover.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (removeTree (leftover).removed);
    EXPECT_FALSE (leftover.isSymbolicLink());
    expectVictimWhole();

    // Nothing there is nothing to do.
    EXPECT_TRUE (removeTree (leftover).removed);
}

TEST_F (SafeRemove, aTreeDeeperThanAnyDescriptorLimitIsRemovedWhole)
{
    // Made relative to handles: its paths are far longer than any path the system takes,
    // and it is deeper than the descriptors the removal may hold.
    constexpr int depth = 5000;
    auto fd = ::open (leftover.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE (fd, 0);

    for (int level = 0; level < depth; ++level)
    {
        ASSERT_EQ (::mkdirat (fd, "d", 0755), 0) << level;
        const auto next = ::openat (fd, "d", O_RDONLY | O_DIRECTORY);
        ::close (fd);
        ASSERT_GE ((fd = next), 0) << level;
    }

    ::close (::openat (fd, "last file", O_CREAT | O_WRONLY, 0644));
    ::close (fd);

    // A handful of descriptors is all the removal may use.
    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = juce::jmin<rlim_t> (saved.rlim_cur, 64);
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &tight), 0);

    const auto removal = removeTree (leftover);

    ::setrlimit (RLIMIT_NOFILE, &saved);
    EXPECT_TRUE (removal.removed) << removal.leftAlone.joinIntoString ("\n");
    EXPECT_FALSE (leftover.exists());
}

TEST_F (SafeRemove, whatAnotherUserOwnsIsLeftAloneAndNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing an entry to another user needs root; run as root to cover it";

    const auto other = unusedUid();
    const auto theirs = leftover.getChildFile ("TORVALE.app/Contents/theirs");
    ASSERT_TRUE (theirs.getChildFile ("inside.txt").create());
    ASSERT_EQ (::lchown (theirs.getFullPathName().toRawUTF8(), other, other), 0);
    ASSERT_TRUE (leftover.getChildFile ("mine.txt").replaceWithText ("x"));

    const auto removal = removeTree (leftover);

    // Kept where the removal had moved it, inside the leftover, whole.
    EXPECT_FALSE (removal.removed);
    EXPECT_EQ (removal.leftAloneCount, 1);
    ASSERT_EQ (removal.leftAlone.size(), 1);
    const auto line = removal.leftAlone[0];
    EXPECT_TRUE (line.endsWith ("/theirs: left alone, it belongs to another user.")) << line;
    const juce::File keptAt (line.upToFirstOccurrenceOf (": left alone", false, false));
    EXPECT_TRUE (keptAt.isAChildOf (leftover)) << line;
    EXPECT_TRUE (keptAt.getChildFile ("inside.txt").existsAsFile()) << line;
    EXPECT_FALSE (leftover.getChildFile ("mine.txt").exists());
    EXPECT_FALSE (leftover.getChildFile ("TORVALE.app").exists());

    // A whole tree of theirs is not touched at all.
    ASSERT_EQ (::lchown (leftover.getFullPathName().toRawUTF8(), other, other), 0);
    const auto planted = removeTree (leftover);
    EXPECT_FALSE (planted.removed);
    EXPECT_EQ (planted.leftAlone.joinIntoString ("\n"), leftover.getFullPathName() + ": left alone, it belongs to another user.");
    EXPECT_TRUE (keptAt.getChildFile ("inside.txt").existsAsFile());
}
