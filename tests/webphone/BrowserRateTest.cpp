/*
 * Checks how the page's encoder behaves when its link loses packets. The fixture builds two
 * network namespaces joined by a veth pair, with the gateway and the receiver in one and chromium
 * in the other, and can drop what arrives from the phone above a given rate. The test first lets
 * the stream run freely, then caps the link and compares the bitrates the page recorded with the
 * permitted steps. Last, it replaces the receiver and looks for a key frame.
 */
#include "Browser.h"
#include "GatewayFixture.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/receiver/StreamClient.h"
#include "TavloCore/sender/Quality.h"
#include "TavloCore/sender/RateControl.h"
#include "app/webphone/WebCertificate.h"

#include <sstream>

namespace tavlo {
namespace {

using test::Browser;
using test::NetworkNamespaces;

// The browser on a capped link: chromium in a namespace of its own, the gateway and the receiver in
// another, joined by a veth pair whose computer end lets through only so many bytes a second.
class BrowserOnCappedLink : public test::GatewayFixture {
protected:
    static constexpr uint32_t computer = 0x0A3D0001; // 10.61.0.1
    static constexpr const char* phoneAddress = "10.61.0.2/24";

    void SetUp() override {
        if (auto reason = Browser::unavailable())
            GTEST_SKIP() << *reason;
        if (auto reason = NetworkNamespaces::unavailable())
            GTEST_SKIP() << *reason;
        if (::access("/usr/sbin/nft", X_OK) != 0)
            GTEST_SKIP() << "nftables (/usr/sbin/nft) is not installed";
        computerNs_ = namespaces_.add();
        phoneNs_ = namespaces_.add();
        // The pair is made with its far end already in the phone's namespace, so each end is then
        // addressed and brought up from its own side. Both addresses share one /24, which makes
        // them reachable without further routes.
        NetworkNamespaces::ip(
            computerNs_, {"link", "add", "web0", "type", "veth", "peer", "name", "web1", "netns", phoneNs_});
        NetworkNamespaces::ip(computerNs_, {"addr", "add", "10.61.0.1/24", "dev", "web0"});
        NetworkNamespaces::ip(phoneNs_, {"addr", "add", phoneAddress, "dev", "web1"});
        NetworkNamespaces::ip(computerNs_, {"link", "set", "web0", "up"});
        NetworkNamespaces::ip(phoneNs_, {"link", "set", "web1", "up"});
        namespace_ = computerNs_;
        linkAddress_ = computer;
        GatewayFixture::SetUp();
    }

    // Lets at most `bytesPerSecond` from the phone into the computer; the rest is dropped, as a
    // crowded radio link loses it.
    void cap(int bytesPerSecond) {
        // "limit rate over" matches the packets above the rate, and those are dropped. The rule
        // looks at input on web0, so loopback traffic in the computer's namespace passes uncapped.
        // 250000 becomes 250 kbytes/second; the division discards anything below a thousand.
        std::string rules =
            "table inet webcap { chain capped { type filter hook input priority 0; iifname \"web0\" "
            "limit rate over " +
            std::to_string(bytesPerSecond / 1000) + " kbytes/second burst 16 kbytes drop; }; }";
        test::ChildProcess nft("/usr/sbin/ip", {"netns", "exec", computerNs_, "/usr/sbin/nft", rules});
        ASSERT_EQ(nft.wait(10), 0) << nft.output();
    }

    std::unique_ptr<StreamClient> receiver(const Bytes& token, uint16_t port,
                                           const std::shared_ptr<test::RecordingDelegate>& delegate) {
        auto client = std::make_unique<StreamClient>(0x7F000001, port, token, delegate);
        NetworkNamespaces::inside(computerNs_, [&] { client->start(); });
        return client;
    }

    // The rates in the order the page recorded them, sent as one text such as "3200000 2560000"
    // and split again here. An empty record gives an empty vector.
    std::vector<int> bitrates(Browser& browser) {
        std::string list = browser.evaluate("window.tavlo.measure.bitrates.map(b => b[1]).join(' ')");
        std::istringstream in(list);
        std::vector<int> out;
        for (int value; in >> value;)
            out.push_back(value);
        return out;
    }

    NetworkNamespaces namespaces_;
    std::string computerNs_, phoneNs_;
};

TEST_F(BrowserOnCappedLink, EncoderFollowsTheSendingSidesRateAndKeyFrameRequests) {
    const std::string y4m = (folder_ / "camera.y4m").string();
    test::writeY4m(y4m, 1280, 720, 30, 60);
    // Chromium enters the namespace through the name passed to it; inside() is for the DevTools
    // connections the constructor opens, as that port is on the phone's loopback. A socket stays
    // in the namespace it was made in, so later calls work from outside.
    auto browser = NetworkNamespaces::inside(phoneNs_, [&] {
        return std::make_unique<Browser>((folder_ / "profile").string(), y4m,
                                         WebCertificate::publicKeyPin(gateway_->certificatePem()),
                                         std::map<std::string, std::string>{}, phoneNs_);
    });
    browser->open(gateway_->link());
    ASSERT_TRUE(test::eventually([&] { return !ready().empty(); }, 30))
        << browser->evaluate("document.body.innerText");
    auto delegate = std::make_shared<test::RecordingDelegate>();
    auto client = receiver(ready()[0].token, ready()[0].port, delegate);
    // Thirty decoded pictures show that the stream was running before the cap, so a later drop in
    // rate does not come from a stream that had yet to start.
    ASSERT_TRUE(test::eventually([&] { return delegate->decodeCalls().size() >= 30; }, 30));

    std::string before = browser->evaluate("JSON.stringify(window.tavlo.lastStats)");
    // About 2 Mbit/s gets through: half the 720p preset's ceiling.
    cap(250000);
    const Quality quality = Quality::hd720;
    RateControl reference(quality.maxBitrate(), false);
    const int floor = 800000;
    ASSERT_TRUE(test::eventually(
        [&] {
            // From a ceiling of 4,000,000, two cuts by 0.7 give 1,960,000, while steps by 0.8 need
            // four to get under 2,000,000 (3,200,000, 2,560,000, 2,048,000, 1,638,400).
            auto list = bitrates(*browser);
            return !list.empty() && list.back() <= 2'000'000;
        },
        30))
        << browser->evaluate("JSON.stringify(window.tavlo.measure.bitrates)")
        << browser->evaluate("JSON.stringify(window.tavlo.lastStats)") << " before the cap: " << before;

    // Every change the page made is one the sending side's rule allows from the value before.
    int previous = quality.maxBitrate();
    // The list is read afresh, so steps made since the wait above are checked too. The first entry
    // is measured against the preset's ceiling.
    for (int bitrate : bitrates(*browser)) {
        // From 1,000,000 the allowed values are 800,000 and 1,080,000, and the 0.7 cut also ends
        // at 800,000 because of the floor. Near the top, a rise stops at the ceiling. The match is
        // exact, so the page has to round down as int() does.
        const int down = std::max(int(previous * 0.8), floor), cut = std::max(int(previous * 0.7), floor),
                  up = std::min(int(previous * 1.08), quality.maxBitrate());
        EXPECT_TRUE(bitrate == previous || bitrate == down || bitrate == cut || bitrate == up)
            << previous << " -> " << bitrate;
        // Moving on even from a value that failed keeps one wrong step from failing the steps
        // after it.
        previous = bitrate;
    }
    EXPECT_EQ(browser->evaluate("window.tavlo.encoderConfig.bitrate"), std::to_string(previous))
        << "the encoder runs at the last rate it was told";

    // A receiver that comes again asks for a key frame: the page's next chunk is one.
    client->stop();
    client->join();
    // Counted after the first receiver has gone and before the second starts, so a higher count
    // later belongs to the new one.
    size_t answered = std::stoul(browser->evaluate("window.tavlo.measure.keyAnswers.length"));
    auto again = std::make_shared<test::RecordingDelegate>();
    auto second = receiver(ready()[0].token, ready()[0].port, again);
    ASSERT_TRUE(test::eventually([&] { return !again->decodeCalls().empty(); }, 30));
    // A decoder that starts fresh has no earlier picture to build on, so its first one must be a
    // key frame.
    EXPECT_TRUE(again->decodeCalls()[0].key);
    EXPECT_GT(std::stoul(browser->evaluate("window.tavlo.measure.keyAnswers.length")), answered);
    // every() is also true for an empty list; the count check above is what shows that there was
    // an answer.
    EXPECT_EQ(browser->evaluate("window.tavlo.measure.keyAnswers.every(t => t === 'key')"), "true");
    second->stop();
    second->join();
}

} // namespace
} // namespace tavlo
