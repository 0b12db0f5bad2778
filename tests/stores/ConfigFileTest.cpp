// Hand-written settings files: each unusable line warns and keeps its default, the rest still counts.
#include "TavloCore/ConfigFile.h"

#include "app/model/SiteSettings.h"
#include "app/webphone/WebPhoneSettings.h"
#include "camera-extension/ServiceOptions.h"
#include "support/DamagedBytes.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tavlo {
namespace {

namespace fs = std::filesystem;
using Problem = ConfigFile::Problem;
using Warning = ConfigFile::Warning;

using test::noise;

TEST(ConfigFile, ReadsLinesAsPeopleWriteThem) {
    // A comment mark counts at the start of a line or after a blank; inside quotes or inside a
    // word it belongs to the value. The carriage return after [webphone] and the blanks in [ site
    // ] must not become part of the section names.
    ConfigFile file = ConfigFile::parse("t.conf", "top = 1\n"
                                                  "# a comment\n"
                                                  "  ; another\n"
                                                  "[webphone]\r\n"
                                                  "enabled=false   # never listens\n"
                                                  "port = 6000 ;after a blank: a comment\n"
                                                  "address = \"10.0.0.#2\"  # quoted, kept whole\n"
                                                  "base = https://example.org/a#b\n"
                                                  "enabled = TRUE\n"
                                                  "[ site ] # comment\n"
                                                  "support=\n");
    // Keys above the first header belong to the section with the empty name.
    EXPECT_EQ(file.number("", "top", 0, 9), 1);
    EXPECT_EQ(file.flag("webphone", "enabled"), true) << "the last one wins, in any case";
    EXPECT_EQ(file.number("webphone", "port", 1, 65535), 6000);
    EXPECT_EQ(file.text("webphone", "address"), "10.0.0.#2");
    EXPECT_EQ(file.text("webphone", "base"), "https://example.org/a#b") << "# inside a word is no comment";
    // A key with nothing after its equals sign is present and holds an empty text.
    EXPECT_EQ(file.text("site", "support"), "");
    // A key missing from its section gives no value, even though webphone has a base: sections do
    // not fall back on each other.
    EXPECT_FALSE(file.text("site", "base"));
    EXPECT_TRUE(file.warnings().empty());
    // A last line without a line break counts too, and the blanks left before the removed comment
    // do not spoil the word.
    EXPECT_EQ(ConfigFile::parse("t.conf", "enabled=false   # never listens").flag("", "enabled"), false);
}

TEST(ConfigFile, EachUnusableLineIsOneWarningAndTheRestCounts) {
    struct Case {
        const char* what;
        std::string line;
        std::vector<Warning> warnings;
        // False just for the open header: the lines after it belong to an unknown section, so last
        // is not found under the empty name. Nor does it add a second warning.
        bool laterCounts = true;
    } cases[] = {
        {"no equals sign", "loopback off", {{2, Problem::malformedLine, ""}}},
        {"no key", "= off", {{2, Problem::malformedLine, ""}}},
        {"a control byte",
         "loop\x01"
         "back = off",
         {{2, Problem::malformedLine, ""}}},
        {"a header left open",
         "[webphone",
         {{2, Problem::malformedLine, ""}},
         false}, // its section is unknown
        {"a quote left open", "pipewire = \"off", {{2, Problem::badValue, "pipewire"}}},
        {"an unknown word", "pipewire = maybe", {{2, Problem::badValue, "pipewire"}}},
        {"a byte that is no text", "pipewire = of\xff", {{2, Problem::badValue, "pipewire"}}},
        {"an unknown key", "video = off", {{2, Problem::unknownKey, "video"}}},
        {"a number out of range", "port = 70000", {{2, Problem::badValue, "port"}}},
        {"a number with a tail", "port = 12ab", {{2, Problem::badValue, "port"}}},
        {"a negative number", "port = -5", {{2, Problem::badValue, "port"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigFile file = ConfigFile::parse("t.conf", "loopback = off\n" + c.line + "\nlast = on\n");
        file.flag("", "pipewire");
        // Whether a number is usable depends on the range asked for: 70000 is refused against the
        // limits 1 to 65535 given here. So the readers have to run before the warnings are
        // compared.
        file.number("", "port", 1, 65535);
        EXPECT_EQ(file.flag("", "loopback"), false) << "the line before counts";
        EXPECT_EQ(file.flag("", "last"), c.laterCounts ? std::optional(true) : std::nullopt);
        // Unknown keys are found by comparing the section with this list, which is how video gets
        // its warning. It has to name the keys of the good lines as well, or they would be
        // reported too.
        file.allowOnly("", {"loopback", "pipewire", "port", "last"});
        file.flag("", "pipewire"); // asked again: still one warning
        // The whole list is compared, so an extra warning fails the case just as a missing one
        // does.
        EXPECT_EQ(file.warnings(), c.warnings);
    }
    // The name given to parse is no mere label: it opens the warning's text, before the line
    // number, the problem and the key.
    ConfigFile file = ConfigFile::parse("/x/camera.conf", "pipewire = maybe\n");
    file.flag("", "pipewire");
    EXPECT_EQ(file.warningText(file.warnings().at(0)),
              "/x/camera.conf:1: unusable value (pipewire); the default is used");
}

using SettingsFolder = test::TemporaryFolder;

// Every case holds the settings the user wrote; the damage leaves the default for what it touched only.
TEST_F(SettingsFolder, ADamagedCameraConfKeepsEveryOutputItCannotReadOn) {
    const std::string whole = "# outputs\nloopback = off\npipewire = off\n";
    // Flipping the lowest bit of the second p, 0x70, gives q, 0x71. The line stays well formed,
    // but its key is now unknown and pipewire falls back to its default, on.
    const std::string flipped = test::flipped(whole, whole.find("pipewire") + 2, 0x01); // "piqewire"
    struct Case {
        const char* what;
        std::string bytes;
        bool loopback, pipewire;
        size_t warnings;
    } cases[] = {
        {"whole", whole, false, false, 0},
        {"cut short", whole.substr(0, whole.size() - 3), false, true, 1},
        {"one flipped byte", flipped, false, true, 1},
        {"random bytes", noise(64), true, true, 1},
        {"empty", "", true, true, 0},
        {"another version", "[outputs]\nloopback = off\n", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        std::vector<std::string> warnings;
        // Damage to the file must still yield options; the warnings come back through the last
        // argument, apart from the error.
        auto options = ServiceOptions::read(write("camera.conf", c.bytes), {}, error, &warnings);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->loopback, c.loopback);
        EXPECT_EQ(options->pipewire, c.pipewire);
        EXPECT_EQ(warnings.size(), c.warnings) << (warnings.empty() ? "" : warnings[0]);
    }
    std::string error;
    // This argument makes the read return no options at all, where a bad line in the file merely
    // warns.
    EXPECT_FALSE(ServiceOptions::read(write("camera.conf", whole), {"--no-camera"}, error));
    EXPECT_TRUE(ServiceOptions::read(write("camera.conf", whole), {"--pipewire"}, error)->pipewire)
        << "the command line wins";
}

TEST_F(SettingsFolder, ADamagedTavloConfKeepsTheDefaultsOfWhatItCannotRead) {
    const std::string whole = "[webphone]\nenabled=false\nport=6100\n[site]\nbase=https://example.org/\n";
    // Flipping 0x40 in the 6, 0x36, gives v, 0x76, so the port reads v100 and is no number. The
    // line keeps its key, and the lines around it are untouched.
    const std::string flipped = test::flipped(whole, whole.find("6100"), 0x40); // a letter in the number
    struct Case {
        const char* what;
        std::string bytes;
        bool enabled;
        uint16_t port;
        const char* base;
    } cases[] = {
        {"whole", whole, false, 6100, "https://example.org/"},
        {"cut short", whole.substr(0, whole.find("port") + 5), false, 5962, SiteSettings::defaultBase},
        {"one flipped byte", flipped, false, 5962, "https://example.org/"},
        {"random bytes", noise(80), true, 5962, SiteSettings::defaultBase},
        {"empty", "", true, 5962, SiteSettings::defaultBase},
        {"another version", "[webphone2]\nenabled=false\n", true, 5962, SiteSettings::defaultBase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write("tavlo.conf", c.bytes);
        // Two readers share this file, each taking its own section, so a spoiled port must not
        // cost the site its base.
        WebPhoneSettings web = WebPhoneSettings::read(path);
        EXPECT_EQ(web.enabled, c.enabled);
        EXPECT_EQ(web.port, c.port);
        EXPECT_EQ(SiteSettings::read(path).base, QUrl(c.base));
    }
    // A well-formed line can still hold an unusable value: the ftp address is refused and the
    // default base stands.
    EXPECT_EQ(SiteSettings::read(write("tavlo.conf", "[site]\nbase=ftp://x/\n")).base,
              QUrl(SiteSettings::defaultBase));
}

} // namespace
} // namespace tavlo
