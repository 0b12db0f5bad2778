// The settings snippets of README.md, copied out of it as they stand, read by the programs' own readers.
#include "app/webphone/WebPhoneSettings.h"
#include "camera-extension/ServiceOptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace tavlo {
namespace {

namespace fs = std::filesystem;

std::string readme() {
    // The path comes from the build as a macro. A file that cannot be opened gives an empty text,
    // not an error, and the assertions in the tests then fail.
    std::ifstream in(TAVLO_README);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The indented block that follows the paragraph naming `file`: the lines a user copies into it.
std::string blockAfter(const std::string& text, const std::string& file) {
    // The marker is the file name in backquotes, a colon and a blank line; without it the result
    // is an empty string.
    size_t named = text.find("`" + file + "`:\n\n");
    if (named == std::string::npos)
        return {};
    std::istringstream lines(text.substr(text.find("\n\n", named) + 2));
    std::string block, line;
    // The block ends at the first line without four leading spaces. An empty line ends it too, so
    // a snippet with a gap is copied only up to the gap.
    while (std::getline(lines, line) && line.starts_with("    "))
        block += line.substr(4) + "\n";
    return block;
}

std::string temporaryFile(const std::string& name, const std::string& text) {
    // The process id keeps test programs that run at the same time from sharing a file. The caller
    // removes it.
    fs::path path = fs::temp_directory_path() / ("tavlo-readme-" + std::to_string(::getpid()) + "-" + name);
    // The unnamed stream closes at the end of this statement, so the text is on file before a
    // reader opens the path.
    std::ofstream(path) << text;
    return path.string();
}

TEST(Readme, TheWebPhoneSnippetTurnsTheWebPhoneOffAsItSays) {
    std::string snippet = blockAfter(readme(), "~/.config/tavlo/tavlo.conf");
    // Checked first, so a README that lost the snippet fails here with the text that was found.
    ASSERT_NE(snippet.find("[webphone]"), std::string::npos) << snippet;
    ASSERT_NE(snippet.find("enabled=false"), std::string::npos) << snippet;
    std::string path = temporaryFile("tavlo.conf", snippet);
    WebPhoneSettings settings = WebPhoneSettings::read(path);
    fs::remove(path);
    EXPECT_FALSE(settings.enabled) << snippet;
    EXPECT_EQ(settings.port, 5962);
}

TEST(Readme, TheCameraLinesTurnEachOutputOff) {
    // "the lines `pipewire = off` / `loopback = off` in `~/.config/tavlo/camera.conf`"
    std::string text = readme();
    std::smatch found;
    std::regex lines("the lines `([^`]*)` / `([^`]*)` in `~/\\.config/tavlo/camera\\.conf`");
    // The sentence may be wrapped in the README, so each line break with the blanks around it
    // becomes one space before the search. The matches point into this string, so it must outlive
    // them.
    std::string flat = std::regex_replace(text, std::regex("\\s*\\n\\s*"), " ");
    ASSERT_TRUE(std::regex_search(flat, found, lines));
    std::string path = temporaryFile("camera.conf", found[1].str() + "\n" + found[2].str() + "\n");
    std::string error;
    std::vector<std::string> warnings;
    auto options = ServiceOptions::read(path, {}, error, &warnings);
    fs::remove(path);
    ASSERT_TRUE(options) << error;
    EXPECT_FALSE(options->pipewire);
    EXPECT_FALSE(options->loopback);
    // No warning means that both lines were understood as written, with known keys and usable
    // values.
    EXPECT_TRUE(warnings.empty());
}

} // namespace
} // namespace tavlo
