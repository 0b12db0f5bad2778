/*
 * Checks the diagnostics text, the problem report that carries it by web page or mail, the
 * autostart entry and the QR picture. The `ReportTest` cases drive a model through its rig: engine
 * events and switches such as `networkAllowed` and `openSucceeds` go in, and the diagnostics, the
 * addresses collected in `opened` and the entry under `directory` are compared. Within a case the
 * order of events decides the expected text. The `LoginItem` and `QrImage` cases call their
 * functions directly and need no rig.
 */
#include "ModelRig.h"
#include "app/model/LoginItem.h"
#include "app/model/ProblemReport.h"
#include "app/model/QrImage.h"
#include "app/model/SystemInfo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUrlQuery>

namespace tavlo {
namespace {

using test::foundPhone;
using test::phone;
using Event = StreamClient::Event;

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = test::SecretServiceSession::unavailable())
            GTEST_SKIP() << *reason;
        // The second phone has no name, yet it counts in the "Saved phones: 2" that the
        // diagnostics tests expect.
        rig.startWith({phone(0xA1, "Pixel"), phone(0xB2, "")});
    }

    // Built from the same SystemInfo calls on whatever machine runs the test, so the tests pin the
    // layout of these lines and not their values.
    QString firstLines() const {
        return "Tavlo " + SystemInfo::ownVersion() + " for Linux\n" + SystemInfo::deviceModel() + ", " +
               SystemInfo::systemVersion() + "\nDesktop: " + SystemInfo::desktop() + "\n";
    }

    // The camera's kernel side is this machine's own; its lines are the setup check's (tested there).
    static QString camera() { return SystemInfo::cameraLines().join('\n') + "\n"; }

    // Must stay above `model`: members are initialised in declaration order, and the reference is
    // taken from `rig.model` before SetUp runs.
    test::ModelRig rig;
    MacModel& model = *rig.model;
};

TEST_F(ReportTest, DiagnosticsListOnlyWhatApplies) {
    EXPECT_EQ(model.diagnostics(),
              firstLines() + "Camera extension: installed\n" + camera() + "Saved phones: 2; not connected");

    model.connect(model.phones()[0]);
    EXPECT_EQ(model.diagnostics(), firstLines() + "Camera extension: installed\n" + camera() +
                                       "Saved phones: 2; connecting\n"
                                       "Last message: Looking for Pixel. Keep Tavlo open on it.");

    rig.engine->found(foundPhone(0xA1, 5960));
    // The diagnostics turn this 1920 by 1080, sent with 90 as the last argument, into "1080 ×
    // 1920". The 30 becomes the second number of "30 of 30 fps".
    rig.engine->event(Event::streaming(1920, 1080, 30, 90));
    // Rounding is part of the check: 8.44 is shown as "8.4" Mbps and 29.5 as "30" fps.
    rig.engine->event(Event::health(2, HealthReason::transfer, 8.44, 29.5));
    // Set before the browser starts, since that start is what has to run into the missing network
    // and add the last line.
    rig.networkAllowed = false;
    model.startBrowser();
    EXPECT_EQ(
        model.diagnostics(),
        firstLines() + "Camera extension: installed\n" + camera() + "Saved phones: 2; live\n" +
            QString::fromUtf8("Receiving 8.4 Mbps, 30 of 30 fps, picture 1080 \u00D7 1920, health 2\n") +
            "No usable local network");
}

TEST_F(ReportTest, TheReportPageCarriesTheDiagnosticsOnlyInItsFragment) {
    rig.engine->found(foundPhone(0xA1, 5960));
    rig.engine->event(Event::disconnected(StreamClient::Failure::closed));
    // Taken before reporting, so the page is compared with the state the user was in when asking
    // for the report.
    const QString diagnostics = model.diagnostics();

    model.reportProblem();
    ASSERT_EQ(rig.opened.size(), 1u) << "the page opened, so no mail";
    QUrl page = rig.opened[0];
    EXPECT_EQ(page.scheme(), "http");
    EXPECT_EQ(page.path(), "/report.html");
    QUrlQuery query(page);
    // Compared as a list, so an extra item, a missing one or another order fails too.
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
              (QList<QPair<QString, QString>>{{"app", "Linux"},
                                              {"v", SystemInfo::ownVersion()},
                                              {"device", SystemInfo::deviceModel()},
                                              {"os", SystemInfo::systemVersion()}}));
    // A browser does not send the fragment with its request, while the query goes to the server;
    // the diagnostics must therefore stay out of the query.
    EXPECT_FALSE(page.query(QUrl::FullyDecoded).contains("Saved phones"));
    EXPECT_EQ(page.fragment(QUrl::FullyDecoded), "details=" + diagnostics);

    // As text, the fragment keeps only letters and digits in the clear.
    ProblemReport::Facts facts{model.version(), SystemInfo::deviceModel(), SystemInfo::systemVersion(),
                               diagnostics};
    // The raw bytes are checked here because QUrl may decode or normalise escapes when it gives
    // the address back.
    QByteArray address = ProblemReport::page(rig.model->site().base, facts);
    QByteArray fragment = address.mid(address.indexOf('#') + 1);
    ASSERT_TRUE(fragment.startsWith("details="));
    // 8 is the length of "details=".
    QByteArray details = fragment.mid(8);
    for (qsizetype i = 0; i < details.size(); ++i) {
        char c = details[i];
        if (c == '%') {
            // Stops the test before the two hex digits would be read past the end of a truncated
            // escape.
            ASSERT_LE(i + 2, details.size() - 1);
            EXPECT_TRUE(QByteArray("0123456789ABCDEF").contains(details[i + 1]) &&
                        QByteArray("0123456789ABCDEF").contains(details[i + 2]));
            i += 2;
        } else {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << "literal " << c;
        }
    }
    EXPECT_EQ(QByteArray::fromPercentEncoding(details), diagnostics.toUtf8());
    // The characters - _ . ~ may stand unescaped in a URL, and common encoders leave them so; here
    // they must be escaped as well. The multiplication sign is two bytes in UTF-8 and so gives two
    // escapes, %C3%97.
    EXPECT_EQ(ProblemReport::encodeDetails(QString::fromUtf8("a-b_c.d~e f\n\u00D7")),
              "a%2Db%5Fc%2Ed%7Ee%20f%0A%C3%97");
}

TEST_F(ReportTest, WithoutABrowserTheReportGoesByMail) {
    // The rig still records an address whose opening fails, so `opened` holds the page first and
    // the mail second.
    rig.openSucceeds = false;
    model.reportProblem();
    ASSERT_EQ(rig.opened.size(), 2u);
    QUrl mail = rig.opened[1];
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), "help@example.org");
    QUrlQuery query(mail);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded),
              "Tavlo " + model.version() + " (Linux): problem report");
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded),
              "What happened?\n\nWhat did you expect?\n\n\n---- please keep the lines below ----\n" +
                  model.diagnostics());
}

TEST_F(ReportTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    EXPECT_FALSE(model.startsAtLogin());
    model.setStartsAtLogin(true);
    EXPECT_TRUE(model.startsAtLogin());
    QFile entry(rig.directory.filePath("autostart/tavlo.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QByteArray text = entry.readAll();
    entry.close();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nExec=/opt/tavlo/tavlo\n"));

    // The desktop's own switch-off is respected.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    // A second item on the same file shows that the state is read from the entry itself, not
    // remembered by the model.
    LoginItem item(entry.fileName(), "/opt/tavlo/tavlo");
    EXPECT_FALSE(item.enabled());

    model.setStartsAtLogin(false);
    EXPECT_FALSE(model.startsAtLogin());
    // Switching off deletes the whole file, so the appended Hidden line goes with it.
    EXPECT_FALSE(entry.exists());
}

// Two layers of escaping add up. Inside quotes a `$` or `"` gets one backslash, and the entry's
// string format then doubles it, giving two; a backslash in the path becomes two and then four. A
// percent sign is doubled because a single one starts a field code, and that alone needs no
// quotes.
TEST(LoginItem, ExecWordsAreEscapedForTheEntryFormat) {
    struct Case {
        const char* path;
        const char* word;
    };
    for (const Case& c :
         {Case{"/usr/bin/tavlo", "/usr/bin/tavlo"}, Case{"/home/a b/tavlo", "\"/home/a b/tavlo\""},
          Case{"/opt/100%/tavlo", "/opt/100%%/tavlo"},
          Case{"/opt/$HOME/ta\"vlo", "\"/opt/\\\\$HOME/ta\\\\\"vlo\""},
          Case{"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""}})
        EXPECT_EQ(LoginItem::execWord(c.path), c.word) << c.path;
}

TEST(QrImage, ALevelMCodeEightPixelsPerModule) {
    // 62 bytes at level M need version 4: 33 modules, plus a quiet zone of 4 on each side.
    QString text = "tvl-pair://1/0123456789abcdef/0123456789abcdef0123456789abcdef";
    QImage image = QrImage::make(text);
    ASSERT_FALSE(image.isNull());
    // This is 328 pixels. The text fills version 4 at level M exactly, so one more byte or a
    // stricter level would need a larger version and change the width.
    EXPECT_EQ(image.width(), (33 + 8) * 8);
    EXPECT_EQ(image.height(), image.width());
    // The top-left finder pattern: a dark 7 x 7 ring around a light ring and a dark 3 x 3 centre.
    auto dark = [&](int moduleX, int moduleY) {
        // Skips the quiet zone and samples near the middle of the module: module (0, 0) is read at
        // pixel (35, 35), and (-1, -1) at (27, 27), inside the quiet zone.
        return qGray(image.pixel((moduleX + 4) * 8 + 3, (moduleY + 4) * 8 + 3)) < 128;
    };
    EXPECT_FALSE(dark(-1, -1));
    for (int i = 0; i < 7; ++i) {
        // Walks all four sides of the ring at once: top, left, right and bottom.
        EXPECT_TRUE(dark(i, 0) && dark(0, i) && dark(6, i) && dark(i, 6));
    }
    EXPECT_FALSE(dark(1, 1));
    EXPECT_TRUE(dark(3, 3));
    // Every module is a sharp square of one colour.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(image.pixel(4 * 8 + x, 4 * 8 + y), qRgb(0, 0, 0));

    EXPECT_TRUE(QrImage::make(QString()).isNull()) << "nothing to encode";
    // Version 40, the largest, holds 2331 bytes at level M, so 3000 cannot fit and the result is a
    // null image.
    EXPECT_TRUE(QrImage::make(QString(3000, 'x')).isNull()) << "too long for any version at level M";
}

} // namespace
} // namespace tavlo
