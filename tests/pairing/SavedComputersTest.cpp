/*
 * Checks the saved-computer list from its text coding up to the settings file beneath it. Tables
 * drive decode, encode and remember on plain values. The fixture tests then run SavedComputers
 * over a FileUserDefaults on a real file, and mostly judge the outcome through a second store
 * opened on the same path, so that they see what reached the disk. The remaining tests cover JSON
 * parsing, damaged files, failed writes and the standard path. Where a test changes process-wide
 * state, such as the file size limit or an environment variable, it puts the old value back.
 */
#include "TavloCore/sender/SavedComputers.h"

#include "TavloCore/sender/FileUserDefaults.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavlo {

// GoogleTest finds this by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stay outside that namespace.
void PrintTo(const Computer& computer, std::ostream* out) {
    *out << computer.id << " \"" << computer.name << "\"";
}

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh settings folder for each test, removed afterwards.
class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tavlo-settings-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder = pattern;
        // The subfolder is not created here: the store makes it with its first write, and a test
        // that plants a file itself must create it first.
        file = folder / "tavlo" / "settings.json";
    }
    void TearDown() override { fs::remove_all(folder); }

    // Every call builds a separate store that shares nothing but the path, so reading through a
    // new one checks the file and not the memory of the old one.
    std::shared_ptr<FileUserDefaults> store() { return std::make_shared<FileUserDefaults>(file.string()); }

    fs::path folder, file;
};

// A 16-digit identifier ending in n, and a name ending in n.
std::string id(int n) {
    // Overwrites the tail of sixteen zeros: id(42) replaces two characters from position 14 and
    // gives 0000000000000042.
    std::string out(16, '0');
    std::string digits = std::to_string(n);
    out.replace(16 - digits.size(), digits.size(), digits);
    return out;
}
std::string name(int n) {
    std::string out = "C";
    out += std::to_string(n);
    return out;
}

TEST(SavedComputersCoding, DecodeTable) {
    const std::string sixteen = "0123456789abcdef";
    struct Case {
        const char* what;
        std::optional<std::string> text;
        std::vector<Computer> computers;
    };
    std::string nine;
    std::vector<Computer> eight;
    // The text gets identifiers 0 to 8 but the expected list stops at 7, so the limit of eight
    // must cut from the end of the text.
    for (int i = 0; i < 9; ++i) {
        nine += id(i) + "\tC" + std::to_string(i) + "\n";
        if (i < 8)
            eight.push_back({id(i), name(i)});
    }
    // A line that does not fit is skipped alone and decoding goes on with the next one. The name
    // starts after the first tab, and further tabs are dropped from it, which turns A, tab, B into
    // AB.
    const Case cases[] = {
        {"no value", std::nullopt, {}},
        {"empty", "", {}},
        {"one line", sixteen + "\tStudio\n", {{sixteen, "Studio"}}},
        {"no final line feed", sixteen + "\tStudio", {{sixteen, "Studio"}}},
        {"15-character identifier", "0123456789abcde\tStudio\n", {}},
        {"17-character identifier", "0123456789abcdef0\tStudio\n", {}},
        {"no tab", sixteen + " Studio\n" + sixteen + "\tB\n", {{sixteen, "B"}}},
        {"name with tabs keeps all after the first", sixteen + "\tA\tB\n", {{sixteen, "AB"}}},
        {"empty lines", "\n\n" + sixteen + "\tA\n\n", {{sixteen, "A"}}},
        {"empty name", sixteen + "\t\n", {{sixteen, ""}}},
        {"long name clipped",
         sixteen + "\t" + std::string(50, 'n') + "\n",
         {{sixteen, std::string(48, 'n')}}},
        {"nine lines keep eight", nine, eight},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SavedComputers::decode(c.text), c.computers) << c.what;

    std::vector<Computer> list = {{sixteen, "A"}, {id(1), "B b"}};
    // Each entry is identifier, tab, name and line feed, with a line feed after the last entry
    // too.
    std::string encoded = sixteen;
    encoded += "\tA\n";
    encoded += id(1);
    encoded += "\tB b\n";
    EXPECT_EQ(SavedComputers::encode(list), encoded);
    EXPECT_EQ(SavedComputers::encode({}), "");
    EXPECT_EQ(SavedComputers::decode(SavedComputers::encode(list)), list);
}

TEST(SavedComputersCoding, RememberTable) {
    std::vector<Computer> three = {{id(1), "A"}, {id(2), "B"}, {id(3), "C"}};
    std::vector<Computer> eight;
    // Identifier 1 is at the front and 8 at the back, where the list is cut.
    for (int i = 1; i <= 8; ++i)
        eight.push_back({id(i), "C"});
    struct Case {
        const char* what;
        std::vector<Computer> before;
        std::string id, name;
        bool toFront;
        std::vector<Computer> after;
    };
    // The flag toFront matters for a known identifier; a new one goes to the front even with
    // false. An empty name becomes "Computer" both when adding and when renaming, so it does not
    // keep the old name.
    const Case cases[] = {
        {"new goes to the front",
         three,
         id(9),
         "N",
         false,
         {{id(9), "N"}, {id(1), "A"}, {id(2), "B"}, {id(3), "C"}}},
        {"known is renamed in place", three, id(2), "B2", false, {{id(1), "A"}, {id(2), "B2"}, {id(3), "C"}}},
        {"known moves to the front", three, id(3), "C", true, {{id(3), "C"}, {id(1), "A"}, {id(2), "B"}}},
        {"empty name", {}, id(1), "", false, {{id(1), "Computer"}}},
        {"empty name when renaming",
         three,
         id(1),
         "",
         false,
         {{id(1), "Computer"}, {id(2), "B"}, {id(3), "C"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SavedComputers::remember(c.before, c.id, c.name, c.toFront), c.after) << c.what;

    auto ninth = SavedComputers::remember(eight, id(9), "New", false);
    ASSERT_EQ(ninth.size(), 8u);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(ninth.front(), (Computer{id(9), "New"}));
    EXPECT_EQ(ninth.back(), (Computer{id(7), "C"})) << "the oldest, id 8, is dropped";
}

TEST_F(SettingsFolder, SawUsedRemoveForgiveClear) {
    SavedComputers computers(store());
    computers.saw(id(1), "Studio");
    computers.saw(id(2), "");
    computers.saw(id(1), "Studio Mac"); // renamed, keeps its place
    EXPECT_EQ(computers.list(), (std::vector<Computer>{{id(2), "Computer"}, {id(1), "Studio Mac"}}));

    // Unlike saw, which leaves a known computer in its place, used moves it to the front.
    computers.used(id(1));
    EXPECT_EQ(computers.list(), (std::vector<Computer>{{id(1), "Studio Mac"}, {id(2), "Computer"}}));

    EXPECT_FALSE(computers.anyRemoved());
    computers.remove(id(2));
    computers.remove(id(2)); // the removed set has no duplicates
    EXPECT_EQ(computers.list(), (std::vector<Computer>{{id(1), "Studio Mac"}}));
    EXPECT_TRUE(computers.removed(id(2)));
    EXPECT_FALSE(computers.removed(id(1)));
    EXPECT_TRUE(computers.anyRemoved());
    computers.saw(id(2), "Back again");
    EXPECT_EQ(computers.list().size(), 1u) << "a removed computer is not recorded";

    // Everything lives in the file: a new store over the same file sees it.
    SavedComputers reopened(store());
    // Both objects must agree although only the first made the changes, so each change has been
    // written by the time its call returns.
    EXPECT_EQ(reopened.list(), computers.list());
    EXPECT_TRUE(reopened.removed(id(2)));
    EXPECT_EQ(store()->stringArray("removedComputers"), (std::vector<std::string>{id(2)}));
    EXPECT_EQ(store()->string("computers"), id(1) + "\tStudio Mac\n");

    // This empties the removed set but does not bring the computer back into the list; that takes
    // another saw.
    computers.forgiveRemoved();
    EXPECT_FALSE(computers.removed(id(2)));
    computers.saw(id(2), "Back again");
    EXPECT_EQ(computers.list().size(), 2u);

    // Puts an entry into the removed set again, so that the check after clear shows that both the
    // list and the set are emptied.
    computers.remove(id(1));
    computers.clear();
    EXPECT_TRUE(computers.list().empty());
    EXPECT_FALSE(computers.anyRemoved());
    // The key itself is gone after clear, not stored as an empty string.
    EXPECT_FALSE(store()->string("computers"));
}

TEST_F(SettingsFolder, SawOfANinthDropsTheOldestAndUsedOfAnUnknownChangesNothing) {
    SavedComputers computers(store());
    for (int i = 1; i <= 9; ++i)
        computers.saw(id(i), name(i));
    // Each new computer goes to the front, so the order is 9 down to 2 and identifier 1 has fallen
    // off the back.
    auto list = computers.list();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list.front().id, id(9));
    EXPECT_EQ(list.back().id, id(2));

    std::string before = readText(file);
    // The text alone would not reveal a rewrite with equal content; the modification time can.
    auto modified = fs::last_write_time(file);
    computers.used(id(42));
    EXPECT_EQ(readText(file), before);
    EXPECT_EQ(fs::last_write_time(file), modified);
}

// Every find request records its computer: seen again unchanged, the file is left alone (each write is
// a new file renamed over the old one, so its inode tells).
TEST_F(SettingsFolder, AChangeThatChangesNothingWritesNothing) {
    auto inode = [&] {
        struct stat info {};
        // Zero stands for a missing file, and the assertion below rules it out before inodes are
        // compared.
        return ::stat(file.c_str(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    auto defaults = store();
    SavedComputers computers(defaults);
    computers.saw(id(1), "A");
    // Removing a computer that was never listed still records it as removed. The line further down
    // that stores the array again dereferences that value, so it must exist.
    computers.remove(id(2));
    const ino_t written = inode();
    ASSERT_NE(written, ino_t(0));
    computers.saw(id(1), "A");
    // Setting a key to the value it already holds must not cause a write either.
    defaults->setStringArray("removedComputers", *defaults->stringArray("removedComputers"));
    defaults->remove("never set");
    EXPECT_EQ(inode(), written);
    computers.saw(id(1), "B");
    EXPECT_NE(inode(), written) << "a real change is written";
}

TEST_F(SettingsFolder, FileKeepsOtherKeysAndReadsWhatItWrote) {
    fs::create_directories(file.parent_path());
    // The raw literal leaves the escapes for the JSON parser. The temporary stream is closed at
    // the end of the statement, so the file is complete before the store opens it.
    std::ofstream(file) << R"({"quality": "hd720", "fps": 30, "flags": {"a": [1, true, null]},
        "computers": 7, "mixed": ["a", 2], "text": "tab\there \u00e9\ud83d\udcf1 \"q\""})";
    auto defaults = store();
    EXPECT_EQ(defaults->string("quality"), "hd720");
    // The surrogate pair d83d dcf1 combines to U+1F4F1, which is F0 9F 93 B1 in UTF-8; 00e9
    // becomes C3 A9.
    EXPECT_EQ(defaults->string("text"), "tab\there \xC3\xA9\xF0\x9F\x93\xB1 \"q\"");
    EXPECT_FALSE(defaults->string("computers")) << "a number is not a string";
    // One element of another type makes the whole array unreadable as strings; the strings in it
    // are not returned alone.
    EXPECT_FALSE(defaults->stringArray("mixed"));
    EXPECT_FALSE(defaults->string("missing"));

    SavedComputers computers(defaults);
    // The line feed is dropped because it would end the entry in the list's text. Quotes and the
    // backslash stay, and have to survive JSON escaping on the way to the file and back.
    computers.saw(id(1), "Line\nbreak \"quoted\" \\ back");
    auto again = store();
    EXPECT_EQ(again->string("quality"), "hd720");
    EXPECT_EQ(again->string("text"), defaults->string("text"));
    EXPECT_EQ(SavedComputers(again).list(), (std::vector<Computer>{{id(1), "Linebreak \"quoted\" \\ back"}}));
    auto values = FileUserDefaults::parse(readText(file));
    ASSERT_TRUE(values);
    // Values that are neither strings nor string arrays are carried as their source text, so a
    // rewrite returns them with the same digits and spacing.
    EXPECT_EQ(values->at("fps"), FileUserDefaults::Value(FileUserDefaults::Raw{"30"}));
    EXPECT_EQ(values->at("flags"),
              FileUserDefaults::Value(FileUserDefaults::Raw{R"({"a": [1, true, null]})"}));
}

TEST(FileUserDefaultsParse, MalformedDocumentsGiveNothing) {
    for (const char* text :
         {"", "[]", "\"x\"", "{", "{\"a\": }", "{\"a\": \"b\",}", "{\"a\" \"b\"}", "{\"a\": 01}",
          "{\"a\": \"\x01\"}", "{\"a\": \"\\x\"}", "{\"a\": tru}", "{} x", "{\"a\": [\"b\",]}"})
        EXPECT_FALSE(FileUserDefaults::parse(text)) << text;
    // The brackets balance, so it is the depth of 1000 and not the syntax that gets this refused.
    std::string deep = "{\"a\": " + std::string(1000, '[') + std::string(1000, ']') + "}";
    EXPECT_FALSE(FileUserDefaults::parse(deep)) << "nesting is limited";
    EXPECT_TRUE(FileUserDefaults::parse(" {} \n"));
    EXPECT_TRUE(FileUserDefaults::parse("{\"a\": -1.5e+3, \"b\": [], \"c\": {}}"));
}

TEST_F(SettingsFolder, AMalformedFileCountsAsEmptyAndIsKeptAside) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{not json";
    auto defaults = store();
    SavedComputers computers(defaults);
    EXPECT_TRUE(computers.list().empty());
    // Must be a fatal check, as the next line dereferences the path.
    ASSERT_TRUE(defaults->keptAside());
    EXPECT_EQ(readText(*defaults->keptAside()), "{not json");
    computers.saw(id(1), "A");
    EXPECT_EQ(SavedComputers(store()).list().size(), 1u);
}

TEST_F(SettingsFolder, AWriteThatFailsBeforeTheRenameLeavesThePreviousFile) {
    auto defaults = store();
    SavedComputers computers(defaults);
    computers.saw(id(1), "Kept");
    std::string before = readText(file);
    ASSERT_FALSE(before.empty());

    // A leftover temporary file of a write that was cut short is never read.
    std::ofstream(file.string() + ".tmp-crashed") << "{\"computers\": \"garbage\"}";
    EXPECT_EQ(SavedComputers(store()).list(), (std::vector<Computer>{{id(1), "Kept"}}));

    // The next write fails half-way through the temporary file (the file size limit stops it).
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write return an error that the store can report.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Two entries need 22 bytes (16 + tab + "Kept" + line feed) and 58 bytes (16 + tab + 40 + line
    // feed), 80 before any JSON around them, so 64 stops the write part way. Lowering the soft
    // limit alone allows it to be raised again.
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    computers.saw(id(2), std::string(40, 'x'));
    // Kept in a variable so that the limit, which holds for the whole process, is lifted before
    // any check can report a failure.
    bool succeeded = defaults->lastWriteSucceeded();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(succeeded);
    EXPECT_EQ(readText(file), before);
    EXPECT_EQ(SavedComputers(store()).list(), (std::vector<Computer>{{id(1), "Kept"}}));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        files += entry.path().filename().string().starts_with("settings.json.tmp-") ? 1 : 0;
    EXPECT_EQ(files, 1) << "the failed write removed its temporary file; only the planted one is left";

    // The change is still held and reaches the file with the next write that succeeds.
    computers.saw(id(3), "Later");
    EXPECT_TRUE(defaults->lastWriteSucceeded());
    // Identifiers 1, 2 and 3: the second comes from the write that failed earlier.
    EXPECT_EQ(SavedComputers(store()).list().size(), 3u);
}

TEST(FileUserDefaultsPath, FollowsXdgConfigHome) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    // The values are copied because setenv may invalidate what getenv returned. Afterwards the
    // pointers serve just to tell whether a variable was set at all.
    std::string config = savedConfig ? savedConfig : "", home = savedHome ? savedHome : "";
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    setenv("HOME", "/x/home", 1);
    EXPECT_EQ(FileUserDefaults::standardPath(), "/x/config/tavlo/settings.json");
    // A relative XDG_CONFIG_HOME is ignored, with the same result as when it is unset.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(FileUserDefaults::standardPath(), "/x/home/.config/tavlo/settings.json");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(FileUserDefaults::standardPath(), "/x/home/.config/tavlo/settings.json");
    savedConfig ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

} // namespace
} // namespace tavlo
