// The phone program over damaged stores: what was stored is kept aside, and a lost record of the
// removed computers renews the pairing token, so that none of them is answered again.
#include "TavloCore/AtomicFile.h"
#include "TavloCore/Crypto/Hex.h"
#include "support/DamagedBytes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <vector>

namespace tavlo {
namespace {

namespace fs = std::filesystem;

const std::string tokenBytes = "0123456789abcdef"; // 16 bytes, as the file holds them
// The one removed computer in this text is what the settings cases put at stake: once the file
// cannot be read, nothing else says who was removed.
const std::string settings = "{\n  \"computers\": \"00000000000000bb\\tStudio\\n\",\n"
                             "  \"removedComputers\": [\"00000000000000aa\"]\n}\n";

using test::flipped;
using test::noise;

// One run's stores as they lie on disk before the program starts. runOver writes both and does not
// look at damaged, which only selects the checks made afterwards.
struct Case {
    const char* what;
    std::string settings;
    std::string token;
    // Which store is found damaged, if any.
    enum { none, settingsFile, tokenFile } damaged;
};

struct Outcome {
    std::string output;
    // Stays empty when the output has no link or its digits do not decode, so a caller checks it
    // before use.
    std::optional<std::string> linkToken; // the token the printed connection link carries, as bytes
    fs::path config;
};

// Fills a configuration folder with both stores, runs the program over it for a second and returns
// what it printed. It blocks until the program has ended, so the files can be read as soon as it
// returns.
Outcome runOver(const Case& c, const fs::path& config) {
    fs::create_directories(config / "tavlo");
    fs::create_directories(config / "tavlo-phone");
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the program starts.
    std::ofstream(config / "tavlo" / "settings.json", std::ios::binary) << c.settings;
    std::ofstream(config / "tavlo-phone" / "token", std::ios::binary) << c.token;
    // Each run has its own configuration folder, and the unusable bus address keeps it off the
    // session bus, so the token has to come from the file. Port 0 lets the system choose, so runs
    // side by side do not collide.
    std::string command = "XDG_CONFIG_HOME=" + config.string() +
                          " DBUS_SESSION_BUS_ADDRESS=disabled: " + TAVLO_PHONE_BINARY +
                          " --port 0 --discovery-port 0 --address 127.0.0.1 --seconds 1 </dev/null 2>&1";
    Outcome out;
    out.config = config;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[256];
    // Reads to the end of the output before pclose, or a program that filled the pipe would wait
    // for a reader.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.output.append(buffer, n);
    pclose(pipe);
    // "connection link: tvl://127.0.0.1:PORT/<32 hexadecimal digits>"
    size_t link = out.output.find("connection link: tvl://");
    // The searched text is 23 characters long, so this skips the two slashes of the scheme and
    // finds the one after the port. Without a link, npos is passed on.
    size_t slash = link == std::string::npos ? link : out.output.find('/', link + 23);
    if (slash != std::string::npos)
        if (auto token = Hex::decode(out.output.substr(slash + 1, 32)))
            out.linkToken = std::string(token->begin(), token->end());
    return out;
}

// Finds the copies by prefix because the rest of their name is not known here. The live file, such
// as "token", lacks the ".damaged-" part and is not counted.
std::vector<fs::path> keptAside(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(name + ".damaged-"))
            out.push_back(entry.path());
    return out;
}

TEST(PhoneStores, ADamagedStoreIsKeptAsItWasAndALostRemovedListRenewsTheToken) {
    // The cut at 40 characters falls inside the computer's name, before removedComputers. Wrapped
    // in brackets, the settings are still well-formed JSON, but an array instead of an object.
    const Case cases[] = {
        {"both whole", settings, tokenBytes, Case::none},
        {"settings cut short", settings.substr(0, 40), tokenBytes, Case::settingsFile},
        {"settings with one flipped byte", flipped(settings, settings.find(':')), tokenBytes,
         Case::settingsFile},
        {"settings of random bytes", noise(200), tokenBytes, Case::settingsFile},
        {"settings empty", "", tokenBytes, Case::settingsFile},
        {"settings of another version", "[" + settings + "]", tokenBytes, Case::settingsFile},
        {"token cut short", settings, tokenBytes.substr(0, 9), Case::tokenFile},
        {"token of random bytes", settings, noise(40), Case::tokenFile},
        {"token empty", settings, "", Case::tokenFile},
        {"token of another version", settings, "TVT2" + tokenBytes, Case::tokenFile},
    };
    char pattern[] = "/tmp/tavlo-phone-stores-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const fs::path root = pattern;
    std::vector<std::future<Outcome>> runs;
    // Every run lasts at least a second, so they go in parallel, each in a folder named by its
    // index; the second loop collects them in the same order.
    for (size_t i = 0; i < std::size(cases); ++i)
        runs.push_back(std::async(std::launch::async, runOver, cases[i], root / std::to_string(i)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        Outcome run = runs[i].get();
        ASSERT_TRUE(run.linkToken) << run.output;
        const fs::path settingsFolder = run.config / "tavlo", tokenFolder = run.config / "tavlo-phone";
        auto settingsAside = keptAside(settingsFolder, "settings.json");
        auto tokenAside = keptAside(tokenFolder, "token");
        EXPECT_EQ(AtomicFile::read((tokenFolder / "token").string()), run.linkToken) << "the token is stored";
        switch (c.damaged) {
        case Case::none:
            EXPECT_EQ(run.linkToken, tokenBytes);
            EXPECT_TRUE(settingsAside.empty() && tokenAside.empty());
            break;
        case Case::settingsFile:
            EXPECT_NE(run.linkToken, tokenBytes) << "a computer the user removed holds the old token";
            ASSERT_EQ(settingsAside.size(), 1u);
            EXPECT_EQ(AtomicFile::read(settingsAside[0].string()), c.settings);
            EXPECT_NE(run.output.find(settingsAside[0].string()), std::string::npos) << run.output;
            EXPECT_TRUE(tokenAside.empty()) << "the renewed token is no damage";
            break;
        case Case::tokenFile:
            // The damaged tokens have 9, 40, 0 and 20 bytes, so a link token of 16 cannot be one
            // of them served as it was.
            EXPECT_EQ(run.linkToken->size(), 16u);
            ASSERT_EQ(tokenAside.size(), 1u);
            EXPECT_EQ(AtomicFile::read(tokenAside[0].string()), c.token);
            EXPECT_NE(run.output.find(tokenAside[0].string()), std::string::npos) << run.output;
            EXPECT_TRUE(settingsAside.empty());
            EXPECT_EQ(AtomicFile::read((settingsFolder / "settings.json").string()), settings)
                << "the removed computers are kept";
            break;
        }
    }
    fs::remove_all(root);
}

TEST(PhoneStores, ATokenFileWithOneFlippedByteIsATokenNoComputerKnows) {
    // Sixteen bytes carry no check: the phone serves the token as stored, and paired computers pair again.
    const Case c{"token with one flipped byte", settings, flipped(tokenBytes, 3), Case::none};
    char pattern[] = "/tmp/tavlo-phone-stores-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    Outcome run = runOver(c, pattern);
    // No copy is looked for here; the link alone shows that the stored bytes were served, flipped
    // byte included.
    EXPECT_EQ(run.linkToken, c.token) << run.output;
    fs::remove_all(pattern);
}

} // namespace
} // namespace tavlo
