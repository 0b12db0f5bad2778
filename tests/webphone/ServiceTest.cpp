/*
 * Runs the web phone service against a real model and a TLS client on loopback, and the card that
 * shows its link in the window. The pairing test plays the browser's side: it takes the secret
 * from the printed link, answers the challenge, opens the sealed token it gets back, and later
 * tries that token again after the phone was removed. Each step needs values from the one before.
 * Results reach the model through Qt's event loop, which the test has to turn itself.
 */
#include "GatewayFixture.h"
#include "ModelRig.h"
#include "app/main/HeadlessPrinter.h"
#include "app/model/QrImage.h"
#include "app/views/MacView.h"
#include "app/views/WebPhoneCard.h"
#include "app/webphone/WebPhoneService.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>

namespace tavlo {
namespace {

using test::jsonField;
using test::WsClient;

bool listening(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = socketAddress(0x7F000001, port);
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

uint16_t freePort() {
    // Port 0 lets the system choose. The number is read while the probe still exists, and the
    // probe is destroyed on return, before the service is given the port.
    TCPListener probe(0);
    return probe.port();
}

TEST(WebPhoneService, NeverListensWhileTurnedOff) {
    test::ModelRig rig;
    WebPhoneSettings settings;
    settings.enabled = false;
    settings.port = freePort();
    WebPhoneService service(*rig.model, settings);
    // Declared before the printer, whose callback holds a reference to it, so that it is destroyed
    // after the printer.
    std::vector<std::string> lines;
    HeadlessPrinter printer(*rig.model, [&](const QString& line) { lines.push_back(line.toStdString()); });
    service.start();
    printer.watch(service);
    EXPECT_FALSE(service.running());
    EXPECT_TRUE(service.link().isEmpty());
    EXPECT_FALSE(listening(settings.port));
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("https://"), std::string::npos) << line;
}

// The service between a proven browser and the model: the link is printed at once, the browser's
// stream is connected like a scanned phone, and a phone the user removes is refused.
TEST(WebPhoneService, HandsAProvenBrowserToTheModelLikeAPairedPhone) {
    // The test ends by looking into the stored phones, so it is skipped with the reason where no
    // secret service can be had.
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    test::ModelRig rig;
    rig.startWith({});
    WebPhoneSettings settings;
    settings.port = freePort();
    settings.address = "127.0.0.1";
    WebPhoneService service(*rig.model, settings);
    std::vector<std::string> lines;
    HeadlessPrinter printer(*rig.model, [&](const QString& line) { lines.push_back(line.toStdString()); });
    service.start();
    printer.watch(service);
    ASSERT_TRUE(service.running());
    ASSERT_FALSE(lines.empty());
    const std::string link = lines.back();
    EXPECT_EQ(link, service.link().toStdString()) << "the link alone on its line";
    // rfind with position 0 matches only at the start, so this is a prefix test. What follows the
    // '#' is the secret in hex, a part of the link that browsers don't send to the server.
    EXPECT_EQ(link.rfind("https://127.0.0.1:" + std::to_string(settings.port) + "/#", 0), 0u) << link;
    EXPECT_FALSE(service.qrImage().isNull());

    WsClient page(settings.port, true);
    std::string host = "127.0.0.1:" + std::to_string(settings.port);
    // The Origin names the same host and port as the Host header, as it would for a page the
    // gateway served itself.
    ASSERT_EQ(page.upgrade("/ws", host, "https://" + host,
                           "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Chrome/119.0.6045.163 Mobile Safari/537.36"),
              101);
    // The gateway speaks first: field "c" of its first message is the challenge in hex.
    Bytes challenge = *Hex::decode(jsonField(page.receive(5)->text, "c"));
    Bytes secret = *Hex::decode(link.substr(link.find('#') + 1));
    Bytes nonce = randomBytes(16);
    // The secret itself isn't sent, only a proof made from it, the challenge and a nonce of the
    // page's choosing.
    page.sendText("hello pair " + Hex::encode(nonce) + " " +
                  Hex::encode(WebPhoneProof::pageProof(secret, challenge, nonce)) +
                  " 720p30 Android browser");
    auto welcome = page.receive(10);
    ASSERT_TRUE(welcome);
    WebPhoneProof::SealedToken sealed{*Hex::decode(jsonField(welcome->text, "iv")),
                                      *Hex::decode(jsonField(welcome->text, "box"))};
    // Opened with the same secret, challenge and nonce that made the proof; the result is compared
    // with the model's token below.
    Bytes token = *WebPhoneProof::openToken(secret, challenge, nonce, sealed);

    // Events are processed between the looks at the model, or the phone would not arrive. The
    // ASSERT also guards the phones()[0] below.
    ASSERT_TRUE(test::eventually([&] {
        QCoreApplication::processEvents();
        return rig.model->phones().size() == 1;
    }));
    EXPECT_EQ(rig.model->phones()[0].token, token);
    EXPECT_EQ(rig.model->phones()[0].name, "Chrome on Pixel 8") << "named as its User-Agent tells";
    EXPECT_TRUE(rig.model->browserPhone());
    // Kept like any saved phone; the keychain is written on a queue of its own.
    EXPECT_TRUE(test::eventually([] { return test::storedPhones().size() == 1; }));
    auto calls = rig.engine->take();
    // Only the start of the call is compared, since the port after the colon is not known here.
    EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                           [](const std::string& c) { return c.rfind("connect(127.0.0.1:", 0) == 0; }),
              calls.end());
    EXPECT_NE(service.link().toStdString(), link) << "a used code is replaced";

    rig.model->remove(rig.model->phones()[0]);
    WsClient again(settings.port, true);
    ASSERT_EQ(again.upgrade("/ws", host, "https://" + host), 101);
    // A new connection brings its own challenge, and the proof has to be made over that one.
    challenge = *Hex::decode(jsonField(again.receive(5)->text, "c"));
    // The proof is made with the token handed out earlier, so what has changed since is that the
    // model no longer has the phone.
    again.sendText("hello token " + Hex::encode(nonce) + " " +
                   Hex::encode(WebPhoneProof::pageProof(token, challenge, nonce)) +
                   " 720p30 Android browser");
    auto refused = again.receive(10);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, R"({"t":"refused","why":"token"})");
}

// The window's "Use the phone's browser" card: shown with a code, hidden without; saved as a picture
// for people to look at.
TEST(WebPhoneCard, ShowsTheCodeAndLinkInTheWindow) {
    test::ModelRig rig;
    rig.startWith({});
    MacView window(*rig.model);
    auto* card = new WebPhoneCard;
    window.addSection(card);
    window.show();
    QCoreApplication::processEvents();
    // The window is shown by now, so the card is hidden by its own doing and not by its parent's.
    EXPECT_FALSE(card->isVisible());
    const QString link = "https://192.168.1.20:5962/#0123456789abcdef0123456789abcdef";
    card->setCode(link, QrImage::make(link));
    QCoreApplication::processEvents();
    EXPECT_TRUE(card->isVisible());
    // Found by its object name, which the card has to keep for this test.
    auto* shown = card->findChild<QLabel*>("webPhoneLink");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), link);
    QDir().mkpath(TAVLO_SCREENSHOT_DIR);
    EXPECT_TRUE(window.grab().save(QString(TAVLO_SCREENSHOT_DIR) + "/web-phone-card.png"));
    // An empty link and picture hide the card again, and at once: no events are processed before
    // the check.
    card->setCode({}, {});
    EXPECT_FALSE(card->isVisible());
}

} // namespace
} // namespace tavlo
