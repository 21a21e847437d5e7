#include "BundleZips.h"
#include "SmallDisk.h"
#include "TestSupport.h"
#include "updater/FreeSpace.h"

#include <gtest/gtest.h>

using velt::test::SmallDisk;
using velt::test::TempFolder;
using velt::test::ZipEntry;
using Kind = velt::test::ZipEntry::Kind;

namespace freeSpace = velt::updater::freeSpace;

namespace
{
constexpr juce::int64 mebibyte = 1048576;
constexpr juce::int64 gibibyte = 1024 * mebibyte;
}

TEST (FreeSpace, amountsAreRoundedAsThePageRoundsItsSizes)
{
    const struct
    {
        juce::int64 bytes;
        const char* text;
    } cases[] = {
        { 0, "0 MB" },
        { 3 * mebibyte / 2, "2 MB" }, // halves go to the even neighbour, as on the page
        { 5 * mebibyte / 2, "2 MB" },
        { 1023 * mebibyte + 400 * 1024, "1023 MB" },
        { 1023 * mebibyte + 600 * 1024, "1.0 GB" }, // 1,024 MB once rounded
        { (juce::int64) (2.3 * (double) gibibyte), "2.3 GB" },
        { 2 * gibibyte + 27 * mebibyte, "2.0 GB" },
        { 10 * gibibyte, "10.0 GB" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (freeSpace::amountText (c.bytes), c.text) << c.bytes;

    EXPECT_EQ (freeSpace::notEnoughSpace ("TORVALE", "2.1.0", (juce::int64) (2.3 * (double) gibibyte)),
               "There isn't enough free space for TORVALE 2.1.0: it needs 2.3 GB.");
}

TEST (FreeSpace, theMarginIsTheLargerOf256MBAndTwoPercentOfTheDisk)
{
    const struct
    {
        juce::int64 diskSize;
        juce::int64 margin;
    } cases[] = {
        { 0, 256 * mebibyte },
        { 10 * gibibyte, 256 * mebibyte }, // 2 % would be 205 MB
        { 100 * gibibyte, 2 * gibibyte },
        { 1000 * gibibyte, 20 * gibibyte },
    };

    for (const auto& c : cases)
    {
        freeSpace::Disk disk;
        disk.known = true;
        disk.size = c.diskSize;
        EXPECT_EQ (freeSpace::marginOn (disk, {}), c.margin) << c.diskSize;
    }
}

TEST (FreeSpace, aZipTakesItsDeclaredSizesInWholeBlocksAndABlockPerName)
{
    TempFolder temp;

    // Five names (the bundle, Contents and three entries in it), each a block, and the
    // file's and the link's data in whole blocks; the empty file takes no data block.
    ASSERT_TRUE (velt::test::makeZip (temp / "bundle.zip", { { Kind::folder, "A.vst3/", {}, 0755 }, { Kind::file, "A.vst3/Contents/a", juce::String::repeatedString ("x", 5000) }, { Kind::file, "A.vst3/Contents/b", {} }, { Kind::link, "A.vst3/Contents/l", "a" } }));
    EXPECT_EQ (freeSpace::unpackedSize (temp / "bundle.zip", 4096), 5 * 4096 + 8192 + 4096);

    // A zip of zeros counts what it unpacks to, not what it takes.
    ZipEntry zeros { Kind::file, "Z.vst3/zeros", "0" };
    zeros.copies = 20000000;
    ASSERT_TRUE (velt::test::makeZip (temp / "zeros.zip", { zeros }));
    EXPECT_LT ((temp / "zeros.zip").getSize(), 1000000);
    EXPECT_GE (freeSpace::unpackedSize (temp / "zeros.zip", 4096), 20000000);

    // The unpacker reads the table the same way, and so refuses what it can't read.
    ASSERT_TRUE ((temp / "text.zip").replaceWithText ("not a zip"));

    for (const auto* name : { "text.zip", "missing.zip" })
        EXPECT_EQ (freeSpace::unpackedSize (temp / name, 4096), -1) << name;
}

TEST (FreeSpace, whatDoesNotFitOnTheDiskWithItsMarginIsRefusedWithTheSentence)
{
    TempFolder temp;
    SmallDisk disk (temp / "disk", 8);

    if (disk.problem().isNotEmpty())
        GTEST_SKIP() << disk.problem();

    const freeSpace::Request request { "Delay", "2.0", { mebibyte, 0.0 } };

    auto zipOfZeros = [&] (const juce::String& name, int bytes)
    {
        ZipEntry zeros { Kind::file, "Delay.vst3/Contents/Resources/zeros", "0" };
        zeros.copies = bytes;
        EXPECT_TRUE (velt::test::makeZip (temp / name, { zeros }));
        return temp / name;
    };

    // The download folder doesn't exist yet: the disk it will be made on answers.
    const auto folder = disk.folder().getChildFile ("Caches/delay-2.0");
    EXPECT_EQ (freeSpace::checkRoom (folder, 2 * mebibyte, request), "");
    EXPECT_EQ (freeSpace::checkRoom (folder, 8 * mebibyte, request),
               "There isn't enough free space for Delay 2.0: it needs 9 MB.");

    // 12 MB of zeros in whole blocks, four names, and the margin: 12.45 MB.
    EXPECT_EQ (freeSpace::checkRoomToUnpack (zipOfZeros ("big.zip", 12000000), disk.folder(), request),
               "There isn't enough free space for Delay 2.0: it needs 12 MB.");
    EXPECT_EQ (freeSpace::checkRoomToUnpack (zipOfZeros ("small.zip", 2000000), disk.folder(), request), "");
}
