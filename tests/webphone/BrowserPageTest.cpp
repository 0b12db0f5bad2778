#include "Browser.h"
#include "GatewayFixture.h"
#include "app/webphone/WebCertificate.h"

namespace tavlo {
namespace {

using test::Browser;

constexpr const char* status = "document.getElementById('status').textContent";

// The page in a real browser against an in-process gateway: pairing with WebCrypto, reconnecting with
// the saved token, and the page's own text for every refusal.
class BrowserPage : public test::GatewayFixture {
protected:
    void SetUp() override {
        if (auto reason = Browser::unavailable())
            GTEST_SKIP() << *reason;
        GatewayFixture::SetUp();
        y4m_ = (folder_ / "camera.y4m").string();
        std::filesystem::create_directories(folder_);
        test::writeY4m(y4m_, 1280, 720, 30, 30);
        browser_ = std::make_unique<Browser>((folder_ / "profile").string(), y4m_,
                                             WebCertificate::publicKeyPin(gateway_->certificatePem()));
    }
    void TearDown() override {
        browser_.reset();
        GatewayFixture::TearDown();
    }
    std::string origin() const { return "https://" + host() + "/"; }

    std::string y4m_;
    std::unique_ptr<Browser> browser_;
};

TEST_F(BrowserPage, PairsReconnectsWithItsTokenAndShowsEachRefusal) {
    browser_->open(origin() + "#" + std::string(32, '0'));
    EXPECT_EQ(
        browser_->waitFor(status, "This code was not accepted. Scan the code on your computer again.", 20),
        "This code was not accepted. Scan the code on your computer again.");

    std::string link = gateway_->link();
    std::string used = link.substr(link.find('#'));
    browser_->open(link);
    EXPECT_EQ(browser_->waitFor("window.tavlo.state", "streaming", 20), "streaming")
        << browser_->evaluate(status);
    ASSERT_EQ(paired().size(), 1u);
    EXPECT_EQ(browser_->evaluate("localStorage.getItem('tavlo.token')"), Hex::encode(paired()[0]));
    EXPECT_EQ(browser_->evaluate("location.hash"), "") << "the used secret leaves the address";

    // A reload comes back with the token alone.
    browser_->reload();
    EXPECT_EQ(browser_->waitFor("window.tavlo.state", "streaming", 20), "streaming");
    EXPECT_TRUE(test::eventually([&] { return ready().size() == 2; }));

    // The used code, and a code that expired, each have their own text.
    browser_->open(origin() + used);
    EXPECT_EQ(browser_->waitFor(status, "This code has expired. Scan the new code on your computer.", 20),
              "This code has expired. Scan the new code on your computer.");
    std::string current = gateway_->link();
    clock_.advance(WebPhoneGateway::codeLifetime + 1);
    browser_->open(current);
    EXPECT_EQ(browser_->waitFor(status, "This code has expired. Scan the new code on your computer.", 20),
              "This code has expired. Scan the new code on your computer.");

    // The user removes the phone on the computer: its token is refused and forgotten by the page.
    gateway_->setSavedTokens({paired()[0]});
    gateway_->setSavedTokens({});
    browser_->open(origin());
    const std::string refused =
        "Your computer no longer knows this browser. Scan the code on your computer to pair again.";
    EXPECT_EQ(browser_->waitFor(status, refused, 20), refused);
    EXPECT_EQ(browser_->evaluate("localStorage.getItem('tavlo.token')"), "null");
}

} // namespace
} // namespace tavlo
