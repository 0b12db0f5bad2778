// Files written whole, on a real file system that runs out of space.
#include "TavloCore/AtomicFile.h"

#include "TavloCore/sender/FileUserDefaults.h"
#include "support/FinishChild.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace tavlo {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.insert(entry.path().filename().string());
    return out;
}

using AtomicFileTest = test::TemporaryFolder;

TEST_F(AtomicFileTest, AWriteReplacesTheFileWholeWithItsModeAndMakesItsFolder) {
    const fs::path file = folder / "a" / "b" / "store";
    ASSERT_FALSE(AtomicFile::write(file.string(), "first", 0600));
    EXPECT_EQ(fs::status(folder / "a").permissions(), fs::perms::owner_all) << "a new folder is private";
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(AtomicFile::write(file.string(), "second", 0644));
    EXPECT_EQ(AtomicFile::read(file.string()), "second");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::others_read);
    EXPECT_EQ(names(file.parent_path()), std::set<std::string>{"store"}) << "no temporary is left";
}

TEST_F(AtomicFileTest, AWriteIntoAFolderThatCannotHoldItFailsAndLeavesNothing) {
    // A file where the folder should be: neither the folder nor a temporary can be made.
    std::ofstream(folder / "taken") << "x";
    EXPECT_EQ(AtomicFile::write((folder / "taken" / "store").string(), "data"), AtomicFile::Failure::folder);
    // A name that is a folder: the temporary is written, then cannot take the name.
    fs::create_directory(folder / "store");
    std::ofstream(folder / "store" / "inside") << "x";
    EXPECT_EQ(AtomicFile::write((folder / "store").string(), "data"), AtomicFile::Failure::rename);
    EXPECT_EQ(names(folder), (std::set<std::string>{"store", "taken"}));
}

TEST_F(AtomicFileTest, AStoreMovedAsideKeepsItsBytesAndNeverReplacesAnotherOne) {
    const std::string file = (folder / "settings.json").string();
    std::string stamp = AtomicFile::timeStamp();
    ASSERT_EQ(stamp.size(), 16u) << stamp; // 20270104T194512Z
    EXPECT_EQ(stamp[8], 'T');
    EXPECT_EQ(stamp.back(), 'Z');
    std::set<std::string> aside;
    for (const char* bytes : {"{\"cut", "{\"other"}) {
        std::ofstream(file) << bytes;
        auto moved = AtomicFile::moveAside(file);
        ASSERT_TRUE(moved);
        EXPECT_TRUE(moved->starts_with(file + ".damaged-2")) << *moved;
        EXPECT_EQ(AtomicFile::read(*moved), bytes);
        aside.insert(*moved);
    }
    EXPECT_EQ(aside.size(), 2u) << "two in the same second keep names of their own";
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(AtomicFile::moveAside(file)) << "nothing to move";
}

// The child's findings, as its exit status: 0 when all held. A tmpfs of 16 KiB in a mount namespace
// of its own, filled up: the writes meet a real full disk.
[[noreturn]] void writesOnAFullDisk() {
    char pattern[] = "/tmp/tavlo-full-XXXXXX";
    if (!mkdtemp(pattern))
        test::finishChild(1, "no directory");
    const fs::path disk = pattern;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", pattern, "tmpfs", 0, "size=16k") != 0)
        test::finishChild(77, "no mount namespace");
    const std::string file = (disk / "store").string();
    if (AtomicFile::write(file, "kept"))
        test::finishChild(2, "the first write failed");
    {
        std::ofstream filler(disk / "filler");
        std::string block(1024, 'f');
        for (int i = 0; i < 64 && filler; ++i)
            filler << block << std::flush;
    }
    auto failed = AtomicFile::write(file, std::string(8192, 'n'));
    if (failed != AtomicFile::Failure::write)
        test::finishChild(3, "a write to the full disk did not fail as a write");
    if (AtomicFile::read(file) != "kept")
        test::finishChild(4, "the previous file changed");
    if (names(disk) != std::set<std::string>{"filler", "store"})
        test::finishChild(5, "a temporary was left behind");

    // The settings store through it: the change is held, the file keeps its last whole state.
    FileUserDefaults defaults((disk / "settings.json").string());
    defaults.setString("computers", std::string(4096, 'c'));
    if (defaults.lastWriteSucceeded() || fs::exists(disk / "settings.json") ||
        names(disk) != std::set<std::string>{"filler", "store"})
        test::finishChild(6, "the settings' failed write left something behind");
    umount(pattern);
    rmdir(pattern);
    test::finishChild(0, nullptr);
}

TEST(AtomicFileOnAFullDisk, AWriteFailsLeavesThePreviousFileAndNoTemporary) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(writesOnAFullDisk(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavlo
