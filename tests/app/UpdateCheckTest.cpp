/*
 * Tests the model's update check against a local HTTP server whose next answer each test sets. The
 * fixture points the model's site settings at that server, and check() runs one request to its end
 * before the test looks at the offered version. Periodic checks are driven by the rig's clock
 * instead of real time. Two plain tests at the end cover the version comparison and the rule for
 * acceptable site addresses without the fixture.
 */
#include "LocalHttpServer.h"
#include "ModelRig.h"
#include "app/model/UpdateFeed.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <cstdlib>

namespace tavlo {
namespace {

// A feed document of exactly `size` bytes (padded inside an extra key) when size is given.
QByteArray feed(const QString& version, const QString& file, qsizetype size = 0) {
    // The values go in unescaped, so a backslash and n in an argument become a JSON escape, which
    // a parser reads as a line feed.
    QByteArray body =
        "{\"version\": \"" + version.toUtf8() + "\", \"file\": \"" + file.toUtf8() + "\", \"pad\": \"\"}";
    // Two bytes before the end lies between the quotes of the pad value. Version 99.0 with
    // Tavlo.deb makes 51 bytes, so a size of 4096 inserts 4045 letters. A size at or below the
    // body's own length changes nothing.
    if (size > body.size())
        body.insert(body.size() - 2, QByteArray(size - body.size(), 'x'));
    return body;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    UpdateCheckTest() : rig(SiteSettings{server.base(), "help@example.org"}) {}

    // One check against the server's current answer; true once the model has seen the reply.
    bool check() {
        size_t before = server.requests().size();
        rig.model->checkForUpdate();
        auto* network = rig.model->findChild<QNetworkAccessManager*>();
        if (!network)
            return false;
        bool finished = false;
        // The handler refers to a local variable, so it is disconnected before check() returns,
        // also after a time-out.
        auto connection =
            QObject::connect(network, &QNetworkAccessManager::finished, [&] { finished = true; });
        // The model's own handler runs in the same emission; waiting for the signal is enough.
        bool done = QTest::qWaitFor([&] { return finished; }, 10000);
        QObject::disconnect(connection);
        // Exactly one new request must have reached the server; a check that sent none or several
        // fails.
        return done && server.requests().size() == before + 1;
    }

    // The server is declared before the rig because the rig's settings are built from its address.
    test::LocalHttpServer server;
    test::ModelRig rig;
};

TEST_F(UpdateCheckTest, ANewerVersionIsOfferedWithItsDownloadAddress) {
    server.answer(200, feed("99.0.1", "Tavlo-99.0.1.deb"));
    ASSERT_TRUE(check());
    EXPECT_EQ(server.requests().back(), "GET /latest-linux.json HTTP/1.1");
    EXPECT_EQ(rig.model->updateVersion(), "99.0.1");
    EXPECT_EQ(rig.model->updateLink(), QUrl(server.base().toString() + "Tavlo-99.0.1.deb"));

    // An offer once made stays, whatever a later check finds.
    server.answer(200, feed("0.0.1", "Old.deb"));
    ASSERT_TRUE(check());
    server.answer(500, {});
    ASSERT_TRUE(check());
    EXPECT_EQ(rig.model->updateVersion(), "99.0.1");
}

// All cases share one model, and an offer once made stays. The accepted feed therefore has to come
// last, where it also shows that the model was still able to make an offer.
TEST_F(UpdateCheckTest, EverythingButAValidNewerFeedIsIgnored) {
    const QString own = rig.model->version();
    struct Case {
        const char* name;
        int status;
        QByteArray body;
    };
    // The size, status and file name cases carry 99.0, a version the last check accepts, so only
    // the named defect can be what rejects them.
    const Case cases[] = {
        {"exactly 4096 bytes", 200, feed("99.0", "Tavlo.deb", 4096)},
        {"more than 4096 bytes", 200, feed("99.0", "Tavlo.deb", 100000)},
        {"status 404", 404, feed("99.0", "Tavlo.deb")},
        {"status 204", 204, {}},
        {"an array", 200, "[\"99.0\", \"Tavlo.deb\"]"},
        {"a string", 200, "\"99.0\""},
        {"not JSON", 200, "version=99.0"},
        {"a number for the version", 200, "{\"version\": 99.0, \"file\": \"Tavlo.deb\"}"},
        {"no file", 200, "{\"version\": \"99.0\"}"},
        {"four numbers", 200, feed("1.2.3.4", "Tavlo.deb")},
        {"one number", 200, feed("99", "Tavlo.deb")},
        {"a leading letter", 200, feed("v99.0", "Tavlo.deb")},
        {"a four-digit number", 200, feed("1234.0", "Tavlo.deb")},
        {"a version with a line feed", 200, feed("99.0\\n", "Tavlo.deb")},
        {"a file with a slash", 200, feed("99.0", "../Tavlo.deb")},
        {"a file with a space", 200, feed("99.0", "Tavlo 2.deb")},
        {"a file of 81 characters before .deb", 200, feed("99.0", QString(81, 'a') + ".deb")},
        {"another extension", 200, feed("99.0", "Tavlo.zip")},
        {"a file with a line feed", 200, feed("99.0", "Tavlo.deb\\n")},
        {"the running version", 200, feed(own, "Tavlo.deb")},
        {"an older version", 200, feed("0.0.1", "Tavlo.deb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer(c.status, c.body);
        // Without a completed check the empty version below would prove nothing, as it is empty
        // before the reply too.
        ASSERT_TRUE(check());
        EXPECT_TRUE(rig.model->updateVersion().isEmpty());
    }

    // The edges that are accepted: 4095 bytes, and a file name of 80 characters.
    server.answer(200, feed("99.0", QString(80, 'a') + ".deb", 4095));
    ASSERT_TRUE(check());
    EXPECT_EQ(rig.model->updateVersion(), "99.0");
}

TEST_F(UpdateCheckTest, StartChecksAndThenEverySixHours) {
    // An older version keeps the repeated checks from making an offer.
    server.answer(200, feed("0.0.1", "Tavlo.deb"));
    Keychain::deleteItem(Keychain::phonesAccount);
    rig.model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 10000));
    // Six hours are 21600 seconds. One second short of that must send nothing, and the short real
    // wait gives a request sent too early time to arrive.
    rig.clock->advance(21599);
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), 1u);
    rig.clock->advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, 10000));
    // Twelve hours in a single step must still give two checks, taking the count from 2 to 4.
    rig.clock->advance(2 * 21600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 4; }, 10000));
}

// Parts compare as numbers, so 1.10 is newer than 1.9, and missing parts count as zero, so 2.0 and
// 2 are equal. An empty part is skipped: 1..3 reads as 1.3 and beats 1.2.
TEST(UpdateFeed, IsNewer) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"1.10", "1.9", true},     {"1.9", "1.10", false},  {"2.0", "2", false},   {"2", "2.0", false},
        {"1.2.1", "1.2", true},    {"1.2", "1.2.1", false}, {"1.2", "1.2", false}, {"1..3", "1.2", true},
        {"1.x", "1.0", false},     {"1.x", "0.9", true},    {"", "0", false},      {"0.0.1", "", true},
        {"10.0", "9.99.99", true}, {"1.-1", "1.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MacModel::isNewer(QString(c.a), QString(c.b)), c.newer) << c.a << " vs " << c.b;
}

TEST(SiteSettings, OnlySecureBasesOrThisComputer) {
    struct Case {
        const char* base;
        bool accepted;
    };
    for (const Case& c : {Case{"https://tavlo.app/", true}, Case{"https://example.org/tavlo/", true},
                          Case{"http://127.0.0.1:8080/", true}, Case{"http://tavlo.app/", false},
                          Case{"https://tavlo.app", false}, Case{"https://tavlo.app/?x=1", false},
                          Case{"ftp://tavlo.app/", false}, Case{"https:///", false}})
        EXPECT_EQ(SiteSettings::acceptableBase(QUrl(c.base)), c.accepted) << c.base;
    EXPECT_TRUE(SiteSettings::acceptableBase(QUrl(SiteSettings::defaultBase)));
}

} // namespace
} // namespace tavlo
