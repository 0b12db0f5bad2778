// The phone's settings file when it cannot be read whole: kept aside, never written over.
#include "TavloCore/AtomicFile.h"
#include "TavloCore/sender/FileUserDefaults.h"
#include "TavloCore/sender/SavedComputers.h"
#include "support/DamagedBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tavlo {
namespace {

namespace fs = std::filesystem;

const std::string removedId = "00000000000000aa";
// The doubled backslashes put JSON escapes in the file, so the computers value holds an id, a tab,
// a name and a line break once it is read.
const std::string whole =
    "{\n  \"computers\": \"00000000000000bb\\tStudio\\n\",\n  \"removedComputers\": [\"" + removedId +
    "\"]\n}\n";

using test::flipped;
using test::noise;

TEST(SettingsDamage, ADamagedFileIsKeptAsItWasAndTheStoreStartsEmpty) {
    char pattern[] = "/tmp/tavlo-damage-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const fs::path folder = pattern;
    const std::string file = (folder / "settings.json").string();
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
    } cases[] = {
        {"whole", whole, false},
        {"cut short", whole.substr(0, whole.size() / 2), true},
        {"one flipped byte", flipped(whole, whole.find(':')), true},
        {"random bytes", noise(300), true},
        {"empty", "", true},
        {"wrong version", "[" + whole + "]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts in an empty folder, so a copy kept aside by the case before cannot be
        // mistaken for its own.
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(file, std::ios::binary) << c.bytes;
        auto defaults = std::make_shared<FileUserDefaults>(file);
        SavedComputers computers(defaults);
        EXPECT_EQ(defaults->damaged(), c.damaged);
        // The removed id is known only if the file's contents were taken over, so this tells a
        // store that was read from one that started empty.
        EXPECT_EQ(computers.removed(removedId), !c.damaged);
        if (!c.damaged) {
            EXPECT_FALSE(defaults->keptAside());
            continue;
        }
        ASSERT_TRUE(defaults->keptAside());
        EXPECT_EQ(AtomicFile::read(*defaults->keptAside()), c.bytes) << "kept byte for byte";
        // The next change writes a new file; the damaged one stays where it was kept.
        computers.saw("00000000000000cc", "Next");
        // Damage found at the start must not block later writes, or the phone could save nothing
        // from then on.
        EXPECT_TRUE(defaults->lastWriteSucceeded());
        EXPECT_EQ(AtomicFile::read(*defaults->keptAside()), c.bytes);
        // A second store reads the file anew, so this checks what is on disk and not what the
        // first one remembers. One computer means Next alone: Studio from the damaged file has not
        // come back.
        EXPECT_EQ(SavedComputers(std::make_shared<FileUserDefaults>(file)).list().size(), 1u);
        EXPECT_FALSE(FileUserDefaults(file).damaged());
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace tavlo
