/*
 * Drives the main window, the tray menu and the tray icon the way a user would, and compares what
 * they show with the expected texts, colours and cards. Most tests run a real model on a test rig:
 * engine events, camera state and clock steps go in through the rig, pass through the model and
 * come out in the widgets. Clicks and keys go the other way and end up as short strings in the
 * engine's call log, which take() hands over and empties. The stored phones must be in place
 * before the window is shown, because showing it starts the model. The tests that need the
 * keychain skip themselves where no secret service is available.
 */
#include "LocalHttpServer.h"
#include "ModelRig.h"
#include "app/views/CommandField.h"
#include "app/views/GlassButton.h"
#include "app/views/HealthMeter.h"
#include "app/views/MacView.h"
#include "app/views/MenuBarItem.h"
#include "app/views/MenuContent.h"
#include "app/views/Palette.h"
#include "app/views/Reading.h"
#include "app/views/StatusPill.h"
#include "app/views/Symbols.h"
#include "app/views/TextWrap.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <cstdlib>

namespace tavlo {
namespace {

using test::foundPhone;
using test::phone;
using Event = StreamClient::Event;
using Calls = std::vector<std::string>;

// The en dash that a reading shows in place of a figure that is not known yet.
const QString dash = QString(QChar(0x2013));

// Saves the window as it looks now, for people to look at.
void screenshot(QWidget& window, const QString& name) {
    // Creates missing parent directories too and succeeds if the directory is already there, so
    // any test may be the first to save a picture.
    QDir().mkpath(TAVLO_SCREENSHOT_DIR);
    // The window takes the size its present content asks for, and the pending layout and paint
    // events run before the grab. Otherwise the picture could show the size of the state before.
    window.adjustSize();
    QApplication::processEvents();
    // Named with the scale this run draws at: the suite runs at 100 % and again at 200 %.
    QString scale = QString::number(std::lround(qApp->devicePixelRatio() * 100));
    // At a device pixel ratio of 2 the name "phones" becomes phones-200.png, so the two runs do
    // not overwrite each other's pictures. A failed save fails the test but lets it go on.
    EXPECT_TRUE(window.grab().save(QString(TAVLO_SCREENSHOT_DIR) + "/" + name + "-" + scale + ".png"))
        << name.toStdString();
}

// Fixture for the tests that look at the window. A test calls open() first, since rig and view are
// null until then. It then feeds the engine, the camera or the clock of the rig and reads the
// widgets by their object names.
class ViewTest : public ::testing::Test {
protected:
    // open() writes to the keychain, so without a secret service the test is skipped with the
    // reason instead of failing. A skip in SetUp() also keeps the test body from running.
    void SetUp() override {
        if (auto reason = test::SecretServiceSession::unavailable())
            GTEST_SKIP() << *reason;
    }

    // The window over a model whose keychain holds `saved`; shown, which starts the model.
    void open(const std::vector<SavedPhone>& saved, SiteSettings site = test::ModelRig::loopbackSite()) {
        // The default site is on the loopback address, so a test reaches no outside server unless
        // it passes a site of its own.
        rig = std::make_unique<test::ModelRig>(std::move(site));
        // No phones means no keychain item, rather than an item with an empty list. As the item is
        // either written or deleted here, a test does not depend on what an earlier one stored.
        if (saved.empty())
            Keychain::deleteItem(Keychain::phonesAccount);
        else
            Keychain::save(SavedPhone::encode(saved), Keychain::phonesAccount);
        // Runs when the rig exists but the window does not, so a test can change the camera's
        // situation before the model starts and first looks at it.
        arrange();
        view = std::make_unique<MacView>(*rig->model);
        view->show();
        QApplication::processEvents();
        // The saved phones are not there as soon as the window is shown. Waiting here lets the
        // tests check the cards straight away.
        rig->waitForPhones();
        // Takes the calls made by starting out of the log, so a later take() in a test returns
        // just what the test itself caused.
        startCalls = rig->engine->take();
    }

    // Looks a widget up by object name and type. A missing one fails the test with its name and
    // comes back as null, which shown(), text() and click() check for.
    template <class W = QWidget>
    W* find(const char* name) const {
        W* widget = view->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // isVisibleTo() asks whether the widget would be seen with the window shown: neither it nor a
    // parent below the window may be hidden. A widget scrolled out of sight still counts as shown.
    bool shown(const char* name) const {
        QWidget* widget = find(name);
        return widget && widget->isVisibleTo(view.get());
    }
    // A label's text as it reads, without the joiners that keep its words whole.
    QString text(const char* name) const {
        auto* label = find<QLabel>(name);
        return label ? TextWrap::plain(label->text()) : QString();
    }
    // Sends a real mouse click, so the button must be visible, and then runs the events the click
    // has posted. The assertions leave just this function: a test goes on after a failed click.
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    void click(const char* name) { click(find<QAbstractButton>(name)); }
    // The rows share one object name, so a test finds a row here and then looks up the button or
    // label inside that row. Looking up "phoneConnect" in the whole window would give the button
    // of one row only.
    std::vector<QWidget*> rows() const {
        std::vector<QWidget*> found;
        for (QWidget* row : view->findChildren<QWidget*>("phoneRow"))
            if (row->isVisibleTo(view.get()))
                found.push_back(row);
        return found;
    }
    // The cards of the main group that are shown, in window order.
    std::vector<std::string> cards() const {
        // The names are asked for one by one through shown(), so all six cards must exist as
        // widgets even while hidden. Comparing the result with a list therefore also proves that
        // none of the other cards is visible.
        std::vector<std::string> shownCards;
        for (const char* name :
             {"updateCard", "connectionCard", "webcamCard", "getAppCard", "addPhoneCard", "phonesCard"})
            if (shown(name))
                shownCards.push_back(name);
        return shownCards;
    }

    // Does nothing by default, so open() can call it without a check. A test that needs it must
    // set it before it calls open().
    std::function<void()> arrange = [] {};
    // The window holds on to the rig's model, so the rig is declared first: members are destroyed
    // in reverse order, and the window goes before the model.
    std::unique_ptr<test::ModelRig> rig;
    std::unique_ptr<MacView> view;
    Calls startCalls;
};

// The first run from an empty keychain: the two cards that lead to pairing, the QR code once the
// engine has one, and a link typed by hand as the other way in.
TEST_F(ViewTest, WithoutPhonesTheWindowWalksThroughGettingTheAppAndPairing) {
    open({});
    EXPECT_EQ(startCalls, (Calls{"beginCode", "watch()"})) << "showing the window starts the model";
    EXPECT_EQ(cards(), (std::vector<std::string>{"getAppCard", "addPhoneCard"}));
    EXPECT_FALSE(shown("addOrBack")) << "no add/back button without phones";
    EXPECT_FALSE(shown("disconnect"));
    EXPECT_FALSE(shown("message"));
    EXPECT_FALSE(shown("cameraArea")) << "installed: nothing to say";
    EXPECT_FALSE(shown("qr")) << "no code yet";
    EXPECT_EQ(find<StatusPill>("statusPill")->text(), "Not connected");
    EXPECT_EQ(find<QLineEdit>("linkField")->placeholderText(), "Or paste a link from your phone");
    EXPECT_EQ(text("version"),
              QString::fromUtf8("Encrypted \u00B7 Stays local \u00B7 ") + rig->model->version());

    // The engine delivers the pairing code as an event. Until it arrives the QR picture stays
    // hidden, as checked above.
    rig->engine->code("tvl-pair://1/0123456789abcdef/0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(shown("qr"));
    EXPECT_EQ(find("qr")->accessibleName(), "Pairing QR code");
    // Measured in logical pixels, so the same numbers hold at both scales: at 200 % the pixmap
    // really has 352 by 352 pixels.
    EXPECT_EQ(find<QLabel>("qr")->pixmap().deviceIndependentSize(), QSizeF(176, 176));
    screenshot(*view, "first-run");

    // The button is labelled with the host of the site's address alone, without scheme or port.
    // The rig records the opened address in `opened`.
    auto* siteLink = find<QPushButton>("openSite");
    EXPECT_EQ(siteLink->text(), "Open 127.0.0.1");
    click(siteLink);
    EXPECT_EQ(rig->opened, std::vector<QUrl>{QUrl("http://127.0.0.1:1/")});

    // A link typed into the field: a wrong one says so, a right one connects.
    QTest::keyClicks(find<QLineEdit>("linkField"), "tvl://10.0.0.7/123");
    click("linkConnect");
    EXPECT_TRUE(shown("message"));
    EXPECT_EQ(text("message"), MacModel::invalidLinkText);
    // Typing adds to what the field holds, so the wrong link has to go first.
    find<QLineEdit>("linkField")->clear();
    QTest::keyClicks(find<QLineEdit>("linkField"), "tvl://10.0.0.7:5960/" + QString(32, 'c'));
    click("linkConnect");
    // The wrong link left nothing in the log. The right one ends the pairing code before it
    // connects, and the log shortens the key of 32 digits to its first four, "cccc".
    EXPECT_EQ(rig->engine->take(), (Calls{"cancelCode", "connect(10.0.0.7:5960,cccc)"}));
    EXPECT_TRUE(find<QLineEdit>("linkField")->text().isEmpty());
    EXPECT_EQ(cards(), std::vector<std::string>{"connectionCard"});
}

// With phones saved the window opens on their list, and one button switches between the list and
// pairing another phone.
TEST_F(ViewTest, SavedPhonesAndAddingAnother) {
    open({phone(0xA1, "Pixel"), phone(0xB2, "")});
    EXPECT_EQ(cards(), std::vector<std::string>{"phonesCard"});
    auto phoneRows = rows();
    ASSERT_EQ(phoneRows.size(), 2u);
    EXPECT_EQ(phoneRows[0]->findChild<QLabel*>("phoneName")->text(), "Pixel");
    EXPECT_EQ(phoneRows[1]->findChild<QLabel*>("phoneName")->text(), "Phone") << "an unnamed phone";
    // One widget serves both directions and only its text changes, so this pointer is used for the
    // way there and the way back.
    auto* addOrBack = find<QPushButton>("addOrBack");
    EXPECT_EQ(addOrBack->text(), "Add a new phone");
    screenshot(*view, "phones");

    click(addOrBack);
    EXPECT_EQ(cards(), std::vector<std::string>{"addPhoneCard"}) << "no get-the-app card with phones saved";
    EXPECT_EQ(addOrBack->text(), "Back to my phones");
    click(addOrBack);
    EXPECT_EQ(cards(), std::vector<std::string>{"phonesCard"});
    // Opening the pairing card asks the engine for a code, and going back cancels it, so no code
    // stays open behind the list.
    EXPECT_EQ(rig->engine->take(), (Calls{"beginCode", "cancelCode"}));
}

// Takes one phone through connecting, live, degraded, lost, given up, connected again and
// disconnected. The steps build on each other, so a step moved or left out changes what the later
// ones see.
TEST_F(ViewTest, ConnectingThenLiveThenDisconnected) {
    open({phone(0xA1, "Pixel")});
    click(rows()[0]->findChild<QPushButton*>("phoneConnect"));
    // The phone's address is not known yet, so connecting only wakes it. The real connect call
    // follows when the phone is found, and is checked in the log near the end.
    EXPECT_EQ(rig->engine->take(), Calls{"wake(a1a1)"});
    EXPECT_EQ(cards(), std::vector<std::string>{"connectionCard"});
    EXPECT_EQ(text("connectionTitle"), "Connecting to your phone");
    EXPECT_EQ(find<HealthMeter>("meter")->colour(), Palette::white(0.16)) << "dimmed while connecting";
    EXPECT_TRUE(find<HealthMeter>("meter")->searching()) << "and running while it searches";
    EXPECT_TRUE(shown("keepOpen"));
    EXPECT_EQ(text("keepOpen"), MacView::keepOpenText);
    EXPECT_FALSE(shown("readings"));
    EXPECT_FALSE(shown("healthText"));
    EXPECT_TRUE(shown("disconnect"));
    EXPECT_FALSE(shown("addOrBack"));
    EXPECT_EQ(text("message"), "Looking for Pixel. Keep Tavlo open on it.");
    EXPECT_EQ(find<StatusPill>("statusPill")->text(), "Connecting");
    screenshot(*view, "connecting");

    // Live before the phone's frame rate and figures are known.
    rig->engine->found(foundPhone(0xA1, 5960));
    // The third number is the frame rate. With 0 for unknown, the reading shows a dash and the
    // plain unit "fps".
    rig->engine->event(Event::streaming(1920, 1080, 0, 0));
    EXPECT_EQ(cards(), (std::vector<std::string>{"connectionCard", "webcamCard"}));
    EXPECT_EQ(text("connectionTitle"), "Connected to your phone");
    EXPECT_FALSE(shown("keepOpen"));
    EXPECT_TRUE(shown("readings"));
    auto* frameRate = find<Reading>("frameRate");
    EXPECT_EQ(frameRate->label(), "Frame rate");
    EXPECT_EQ(frameRate->value(), dash);
    EXPECT_EQ(frameRate->unit(), "fps");
    EXPECT_EQ(find<Reading>("receiving")->value(), dash);
    EXPECT_EQ(find<Reading>("picture")->value(), QString::fromUtf8("1920 \u00D7 1080"));
    EXPECT_EQ(find<Reading>("picture")->unit(), "");
    EXPECT_FALSE(shown("delay")) << "no figure until the phone tells its share of the delay";
    EXPECT_TRUE(find<StatusPill>("statusPill")->live());
    // No health figures have arrived yet, and the meter is already green as soon as the stream is
    // live.
    EXPECT_EQ(find<HealthMeter>("meter")->colour(), Palette::green());

    // Now the phone's own rate is known, which turns the unit into "fps of 30". The measured rate
    // of 29.6 from the health event is rounded to the value 30, and 8.44 is cut to 8.4 with its
    // one decimal.
    rig->engine->event(Event::streaming(1920, 1080, 30, 0));
    rig->engine->event(Event::health(3, HealthReason::decode, 8.44, 29.6));
    // Found again without a port: this brings the new name to the title and starts no second
    // connection, as the log below shows.
    rig->engine->found(foundPhone(0xA1, 0, "Pixel 9"));
    EXPECT_EQ(text("connectionTitle"), "Connected to Pixel 9");
    EXPECT_EQ(find<Reading>("receiving")->value(), "8.4");
    EXPECT_EQ(find<Reading>("receiving")->unit(), "Mbps");
    EXPECT_EQ(frameRate->value(), "30");
    EXPECT_EQ(frameRate->unit(), "fps of 30");
    // Neither the stream nor the health event brings the delay into view. It takes the timing
    // event that follows.
    EXPECT_FALSE(shown("delay"));
    // The phone's share of the delay with the engine's own part and their sum.
    Event timing = Event::timing(41.2, 6.3);
    // 41.2 + 6.3 + 9.1 gives 56.6, which the window rounds to 57 ms. The test sets the sum itself,
    // since no real engine is there to work it out.
    timing.computerMs = 9.1;
    timing.delayMs = 56.6;
    rig->engine->event(timing);
    ASSERT_TRUE(shown("delay"));
    EXPECT_EQ(find<Reading>("delay")->label(), "Delay");
    EXPECT_EQ(find<Reading>("delay")->value(), "57");
    EXPECT_EQ(find<Reading>("delay")->unit(), "ms");
    EXPECT_EQ(text("healthText"), "This computer is decoding slowly. Close busy apps.");
    EXPECT_EQ(find<HealthMeter>("meter")->colour(), Palette::red());
    // Same figures, one level lower: the colour goes from red at level 3 to amber at level 2, and
    // the text below the meter takes the meter's colour.
    rig->engine->event(Event::health(2, HealthReason::transfer, 8.44, 29.6));
    EXPECT_EQ(find<HealthMeter>("meter")->colour(), Palette::amber());
    EXPECT_EQ(find<QLabel>("healthText")->palette().color(QPalette::WindowText), Palette::amber());
    screenshot(*view, "live-degraded");
    EXPECT_FALSE(find<HealthMeter>("meter")->searching());

    // A lost stream keeps its card, name and figures while it is made again.
    rig->engine->event(Event::disconnected(StreamClient::Failure::timedOut));
    EXPECT_EQ(cards(), (std::vector<std::string>{"connectionCard", "webcamCard"}));
    EXPECT_EQ(text("connectionTitle"), "Reconnecting to Pixel 9");
    EXPECT_EQ(text("healthText"), "Trying again. Gives up in 12 s.");
    EXPECT_TRUE(shown("readings"));
    EXPECT_EQ(find<Reading>("receiving")->value(), "8.4");
    EXPECT_EQ(find<Reading>("delay")->value(), "57");
    // Visibly not live: every figure dimmed, and marked as the last ones.
    for (const char* name : {"receiving", "frameRate", "delay", "picture"})
        EXPECT_TRUE(find<Reading>(name)->dimmed()) << name;
    EXPECT_TRUE(shown("lastFigures"));
    EXPECT_EQ(text("lastFigures"), MacView::lastFiguresText);
    EXPECT_TRUE(find<HealthMeter>("meter")->searching());
    // The rig's clock moves at once, but the text is only redrawn by a tick in real time. The wait
    // is a little longer than one second so that a tick falls into it; then 12 - 5 leaves 7.
    rig->clock->advance(5);
    QTest::qWait(1100); // the countdown's own tick
    EXPECT_EQ(text("healthText"), "Trying again. Gives up in 7 s.");
    screenshot(*view, "reconnecting");
    // The countdown is honest to its end: the model gives up when it reaches 0.
    rig->clock->advance(6.5);
    QTest::qWait(1100);
    EXPECT_EQ(text("healthText"), "Trying again. Gives up in 1 s.");
    // This step completes the 12 seconds. No wait follows, because the model gives up while the
    // clock is being advanced and not at the next tick of the text.
    rig->clock->advance(0.5);
    EXPECT_FALSE(rig->model->reconnecting());
    EXPECT_EQ(text("message"), MacModel::phoneLostText);
    EXPECT_EQ(cards(), std::vector<std::string>{"phonesCard"});

    // After giving up, the phone has to be found again before the engine connects, just as the
    // first time.
    rig->model->connect(rig->model->phones()[0]);
    rig->engine->found(foundPhone(0xA1, 5960, "Pixel 9"));
    rig->engine->event(Event::streaming(1920, 1080, 30, 0));
    EXPECT_EQ(text("connectionTitle"), "Connected to Pixel 9");
    EXPECT_FALSE(shown("lastFigures"));
    EXPECT_FALSE(find<Reading>("receiving")->dimmed()) << "live figures again";

    click("disconnect");
    // The calls of two connections since the first wake. The first runs from "connect" to
    // "watch(a1a1)" and covers the lost stream; the second starts with "wake(a1a1)" and ends with
    // the button's "disconnect" and an empty watch.
    EXPECT_EQ(rig->engine->take(),
              (Calls{"connect(127.0.0.1:5960,a1a1)", "disconnect", "watch(a1a1)", "wake(a1a1)",
                     "connect(127.0.0.1:5960,a1a1)", "disconnect", "watch()"}));
    EXPECT_EQ(cards(), std::vector<std::string>{"phonesCard"});
    EXPECT_EQ(find<StatusPill>("statusPill")->text(), "Not connected");
    EXPECT_EQ(rig->model->delayMs(), 0) << "the next phone starts without the last one's delay";
}

// Guards two things at once on each change of state: the scroll position goes back to the top, and
// a section of the pairing state is visible only while no phone is connecting or live.
TEST_F(ViewTest, EachStateStartsAtTheTopAndHidesTheCardsOfOtherStates) {
    open({phone(0xA1, "Pixel")});
    // A tall section of the pairing state, so that the cards scroll.
    auto* section = new QWidget;
    section->setFixedHeight(2000);
    view->addSection(section);
    auto* scroll = find<QScrollArea>("scroll");
    // The scroll range is worked out when the layout runs, so the test polls for it, for at most 5
    // seconds. Without a range the scrolling below would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->maximum() > 0; }, 5000));
    EXPECT_FALSE(shown("readingPhones")) << "the phones are known";
    EXPECT_TRUE(section->isVisibleTo(view.get()));

    // One change of state: how to cause it, and whether the added section must be visible
    // afterwards.
    struct Step {
        const char* name;
        std::function<void()> act;
        bool sectionShown;
    };
    // The order matters, since each step starts from the state the one before has left:
    // "disconnected" clicks a button that is only there while connected.
    const Step steps[] = {
        {"connecting", [&] { rig->model->connect(rig->model->phones()[0]); }, false},
        {"live",
         [&] {
             rig->engine->found(foundPhone(0xA1, 5960));
             rig->engine->event(Event::streaming(1920, 1080, 30, 0));
         },
         false},
        {"disconnected", [&] { click("disconnect"); }, true},
        {"adding a phone", [&] { click("addOrBack"); }, true},
    };
    for (const Step& step : steps) {
        // Names the step in the message of a failed check, as the checks are the same for the four
        // steps.
        SCOPED_TRACE(step.name);
        // Scrolled down as far as the state before allows (the connection's states may not scroll).
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        step.act();
        QApplication::processEvents();
        EXPECT_EQ(section->isVisibleTo(view.get()), step.sectionShown);
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "the new state is not read from its top";
    }
}

// Checks that the wording follows the kind of phone: a native phone is told about the app, a phone
// in a browser about its page. Both go through connecting, losing the stream and not being found
// again.
TEST_F(ViewTest, TextsFitThePhoneThatIsConnected) {
    // The camera as applications list it, not by PipeWire's internal node name.
    arrange = [&] { rig->camera->where = {"/dev/video10", "tavlo_phone_webcam"}; };
    open({});
    EXPECT_EQ(text("webcamWhere"), QString::fromUtf8("Applications find it as /dev/video10 and as "
                                                     "\u201CPhone Webcam\u201D in PipeWire."));
    // The first card tells each kind of phone its way in.
    auto* first = find<QWidget>("getAppCard");
    // Collects the texts without their joiners, so they can be compared with the plain constants.
    QStringList ways;
    for (QLabel* line : first->findChildren<QLabel*>())
        ways << TextWrap::plain(line->text());
    EXPECT_TRUE(ways.contains(MacView::browserWayText));
    EXPECT_TRUE(ways.contains(MacView::linuxWayText));
    EXPECT_TRUE(ways.contains(MacView::appWayText));

    // One kind of phone with the sentences expected for it at each stage.
    struct Case {
        const char* name;
        bool browser;
        QString title;
        const char* keepOpen;
        QString looking;
        const char* lost;
    };
    const Case cases[] = {
        {"a native phone", false, "Connected to Pixel 9", MacView::keepOpenText,
         "Looking for Pixel 9. Keep Tavlo open on it.", MacModel::phoneLostText},
        {"a browser phone", true, "Connected to Chrome on Pixel 8", MacView::keepPageOpenText,
         "Waiting for Chrome on Pixel 8. Open the page in its browser again.", MacModel::browserLostText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the second case without the state the first one left behind.
        rig->model->disconnect();
        if (c.browser) {
            // The browser phone brings its name along with the connection. The native phone is
            // paired without that name and gets it from a second found event, which has no port.
            rig->model->connectServed(6000, Bytes(16, 0xB2), "Chrome on Pixel 8");
        } else {
            rig->engine->paired(foundPhone(0xA1, 5960));
            rig->engine->found(foundPhone(0xA1, 0, "Pixel 9"));
        }
        EXPECT_EQ(rig->model->browserPhone(), c.browser);
        EXPECT_EQ(text("keepOpen"), c.keepOpen);
        rig->engine->event(Event::streaming(1920, 1080, 30, 0));
        EXPECT_EQ(text("connectionTitle"), c.title);
        // The stream is lost and the clock then runs through the whole time for trying again, so
        // the message is the one for giving up.
        rig->engine->event(Event::disconnected(StreamClient::Failure::timedOut));
        rig->clock->advance(MacModel::giveUpSeconds);
        EXPECT_EQ(rig->model->message(), c.lost);
        // A phone in a browser must not be told to open the app.
        EXPECT_FALSE(rig->model->message().contains("Open Tavlo") && c.browser);
        // Asked to connect again from the list.
        for (const SavedPhone& saved : rig->model->phones())
            if (saved.token == Bytes(16, c.browser ? 0xB2 : 0xA1))
                rig->model->connect(saved);
        EXPECT_EQ(text("message"), c.looking);
        // This time no found event arrives, so the search runs out and the message differs from
        // that for a lost stream.
        rig->clock->advance(MacModel::notFoundSeconds);
        EXPECT_EQ(rig->model->message(), c.browser ? MacModel::browserNotFoundText : MacModel::notFoundText);
    }
}

// Removing has to be confirmed: Cancel keeps both phones, and Remove deletes the chosen one from
// the list, the window and the keychain.
TEST_F(ViewTest, RemovingAPhoneAsksFirst) {
    open({phone(0xA1, "Pixel"), phone(0xB2, "iPhone")});
    click(rows()[0]->findChild<QPushButton*>("phoneRemove"));
    // The alert does not block. The click on the row's button has returned while the question is
    // still open, which lets the test examine and answer it.
    QMessageBox* alert = view->removalAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowTitle(), "Remove this phone?");
    EXPECT_EQ(alert->text(), QString::fromUtf8("Remove \u201CPixel\u201D?")) << "the alert names the phone";
    EXPECT_EQ(alert->informativeText(), "You will need to scan its code to use it again.");
    EXPECT_EQ(view->removing(), phone(0xA1, "Pixel"));
    screenshot(*alert, "remove-alert");

    // Finds a button by its exact label. It returns null if there is none, and click() then fails
    // the test.
    auto button = [](QMessageBox* box, const char* label) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == label)
                return b;
        return static_cast<QAbstractButton*>(nullptr);
    };
    // The role tells the message box that this button deletes something, which is separate from
    // its label.
    ASSERT_EQ(alert->buttonRole(button(alert, "Remove")), QMessageBox::DestructiveRole);
    click(button(alert, "Cancel"));
    EXPECT_FALSE(view->removing());
    EXPECT_EQ(rig->model->phones().size(), 2u);

    // The second row this time, so the phone that is left shows that the row's own phone is
    // removed and not simply the first.
    click(rows()[1]->findChild<QPushButton*>("phoneRemove"));
    alert = view->removalAlert();
    ASSERT_NE(alert, nullptr);
    click(button(alert, "Remove"));
    EXPECT_FALSE(view->removing());
    EXPECT_EQ(rig->model->phones(), std::vector<SavedPhone>{phone(0xA1, "Pixel")});
    // The removal must have reached the keychain as well, or the phone would be back at the next
    // start.
    EXPECT_EQ(test::storedPhones(rig->model->phones()), rig->model->phones());
    EXPECT_EQ(rows().size(), 1u);
}

// Puts the camera system into four situations before the window opens, and checks the text, its
// colour and whether the approval button is offered.
TEST_F(ViewTest, TheCameraAreaFollowsTheInstallersState) {
    // A situation to set up, and what the camera area must show for it.
    struct Case {
        const char* name;
        std::function<void(test::FakeCameraSystem&)> situation;
        QString text; // empty: nothing shown
        QColor colour;
        bool button;
    };
    const Case cases[] = {
        {"installed", [](test::FakeCameraSystem&) {}, {}, {}, false},
        {"needs approval",
         [](test::FakeCameraSystem& s) {
             // The third flag leads to the approval text and the fourth, in the next case, to the
             // restart text. Only approval has a button, because a restart is not something the
             // window can do for the user.
             s.kernel = {false, false, true, false};
         },
         MacView::approvalText, Palette::amber(), true},
        {"needs restart",
         [](test::FakeCameraSystem& s) {
             s.kernel = {false, false, false, true};
         },
         MacView::restartText, Palette::amber(), false},
        {"failed", [](test::FakeCameraSystem& s) { s.binary.reset(); }, MacView::moveText, Palette::red(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refers to `c` without copying it, which holds because open() calls it within the same
        // turn of the loop.
        arrange = [&] { c.situation(*rig->camera); };
        open({phone(0xA1, "Pixel")});
        EXPECT_EQ(shown("cameraArea"), !c.text.isEmpty());
        // An installed camera hides the whole area, so there is no text or button left to check.
        if (c.text.isEmpty())
            continue;
        EXPECT_EQ(text("cameraText"), c.text);
        EXPECT_EQ(find<QLabel>("cameraText")->palette().color(QPalette::WindowText), c.colour);
        EXPECT_EQ(shown("approveCamera"), c.button);
        if (c.button) {
            EXPECT_EQ(find<QPushButton>("approveCamera")->text(), MacView::approveButtonText);
            EXPECT_EQ(find<CommandField>("cameraCommand")->command(), MacView::approvalCommand);
            click("copyCommand");
            EXPECT_EQ(QGuiApplication::clipboard()->text(), MacView::approvalCommand) << "copied whole";
            screenshot(*view, "camera-approval");
            click("approveCamera");
            EXPECT_EQ(rig->camera->prompts, 1) << "the button runs the approval step";
            // The prompt is answered with success, and the area goes away in the same window
            // without opening it again.
            rig->camera->finishPrompt(true);
            EXPECT_FALSE(shown("cameraArea"));
        }
    }
}

// Needs no window, rig or keychain, as the sentence is made from the failure alone. Kinds without
// a sentence of their own share the generic one, which points to a command that tells more.
TEST(CameraFailureText, EachFailureHasItsSentence) {
    using Kind = CameraFailure::Kind;
    const QString generic = "The camera could not be set up. Run tavlo --check in a terminal to see why.";
    // A finding with a fix. Its message and its command are joined by "Fix:" in the expected
    // sentence; a setup problem without a finding falls back to the generic text. The name ends in
    // an underscore because `unsigned` is a keyword.
    const SetupFinding unsigned_{SetupFinding::Link::moduleSigned, false, "Secure Boot refuses the module.",
                                 "sudo mokutil --import key.der", false};
    // Most kinds stand alone and convert to a failure by themselves. Those in inner braces carry
    // details, such as a version or a finding.
    const struct {
        CameraFailure failure;
        QString text;
    } cases[] = {
        {Kind::serviceMissing, "Install Tavlo with its camera service tavlo-camera, then open it again."},
        {Kind::noModule,
         "Install the camera module: sudo apt install v4l2loopback-dkms, then open Tavlo again."},
        {{Kind::setupProblem, {}, unsigned_},
         "Secure Boot refuses the module. Fix: sudo mokutil --import key.der"},
        {Kind::setupProblem, generic},
        {Kind::serviceStopped, generic},
        {Kind::foreignModule, generic},
        {{Kind::otherBuild, "1.2-abc"}, generic},
        {Kind::cameraNotListed, generic},
        {Kind::startFailed, generic},
        {Kind::exitedAtStart, generic},
        {Kind::silentAtStart, generic},
        {Kind::exited, generic},
        {Kind::stoppedAnswering, generic},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacView::cameraFailureText(c.failure), c.text) << describe(c.failure);
}

// The window and the menu watch the same model, so one answer from the update server must bring
// the offer into both.
TEST_F(ViewTest, AnUpdateIsOfferedInTheWindowAndTheMenuOnlyWhileThereIsOne) {
    test::LocalHttpServer server;
    // The server has to answer before open(), because the model is given its address there. With
    // 404 there is no update to offer.
    server.answer(404, "");
    open({phone(0xA1, "Pixel")}, SiteSettings{server.base(), "help@example.org"});
    MenuContent menu(*rig->model);
    // Gives an answer time to arrive and be handled. Without the wait the two checks below could
    // pass simply because nothing had happened yet.
    QTest::qWait(50);
    EXPECT_FALSE(menu.downloadAction()->isVisible());
    EXPECT_FALSE(shown("updateCard"));

    server.answer(200, "{\"version\": \"99.1\", \"file\": \"tavlo_99.1_amd64.deb\"}");
    rig->model->checkForUpdate();
    // The answer comes over a real local connection, so the test polls for the version for up to
    // 10 seconds and stops here if it does not come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig->model->updateVersion().isEmpty(); }, 10000));
    EXPECT_TRUE(shown("updateCard"));
    EXPECT_EQ(cards(), (std::vector<std::string>{"updateCard", "phonesCard"}));
    EXPECT_TRUE(menu.downloadAction()->isVisible());
    EXPECT_EQ(menu.downloadAction()->text(), "Download update (99.1)");
    screenshot(*view, "update");

    click("downloadUpdate");
    menu.downloadAction()->trigger();
    // The address is the site's base with the file name from the answer added. It is expected
    // twice, once from the window's button and once from the menu.
    QUrl download(server.base().toString() + "tavlo_99.1_amd64.deb");
    EXPECT_EQ(rig->opened, (std::vector<QUrl>{download, download}));
}

// The menu and the tray symbol follow the same model as the window, and the menu's actions call
// back into it.
TEST_F(ViewTest, TheMenuFollowsTheConnectionAndCallsItsOperations) {
    open({phone(0xA1, "Pixel")});
    MenuBarItem item(*rig->model);
    MenuContent& menu = item.menu();
    EXPECT_EQ(menu.status()->text(), "Not connected");
    // The status line is an action like the others, but disabled: it can be read and not chosen.
    EXPECT_FALSE(menu.status()->isEnabled());
    EXPECT_FALSE(menu.disconnectAction()->isVisible());
    EXPECT_EQ(item.symbol(), "video");
    EXPECT_EQ(item.tray().toolTip(), "Tavlo");

    rig->model->connect(rig->model->phones()[0]);
    EXPECT_EQ(menu.status()->text(), "Connecting");
    EXPECT_TRUE(menu.disconnectAction()->isVisible());
    rig->engine->found(foundPhone(0xA1, 5960));
    rig->engine->event(Event::streaming(1920, 1080, 30, 0));
    EXPECT_EQ(menu.status()->text(), "Live");
    EXPECT_EQ(item.symbol(), "video.fill");
    // Empties the log of the calls for connecting, so the check below sees only what the menu's
    // Disconnect causes.
    rig->engine->take();

    menu.disconnectAction()->trigger();
    EXPECT_EQ(rig->engine->take(), (Calls{"disconnect", "watch()"}));
    EXPECT_EQ(item.symbol(), "video");

    menu.loginAction()->trigger();
    EXPECT_TRUE(rig->model->startsAtLogin());
    EXPECT_TRUE(menu.loginAction()->isChecked());
    menu.adjustSize();
    screenshot(menu, "tray-menu");
    // The check mark reads: left of the item's text, bright pixels appear only when it is checked.
    auto brightestBeside = [&](QAction* action) {
        QImage drawn = menu.grab().toImage();
        QRect row = menu.actionGeometry(action);
        const qreal ratio = drawn.devicePixelRatio();
        int brightest = 0;
        for (int y = int(row.top() * ratio); y < int(row.bottom() * ratio); ++y)
            for (int x = 0; x < int((row.left() + 22) * ratio); ++x)
                brightest = std::max(brightest, qGray(drawn.pixel(x, y)));
        return brightest;
    };
    // The gap between the two limits, above 160 with the mark and below 100 without it, keeps
    // small differences in drawing from deciding the test.
    EXPECT_GT(brightestBeside(menu.loginAction()), 160) << "the check mark is bright on the dark menu";
    menu.loginAction()->trigger();
    EXPECT_FALSE(rig->model->startsAtLogin());
    EXPECT_LT(brightestBeside(menu.loginAction()), 100) << "no mark when off";

    menu.reportAction()->trigger();
    ASSERT_EQ(rig->opened.size(), 1u);
    EXPECT_EQ(rig->opened[0].path(), "/report.html");

    // Showing and quitting are passed on as signals, so the test can trigger Quit without ending
    // its own program.
    bool shownAgain = false, quit = false;
    QObject::connect(&menu, &MenuContent::showRequested, [&] { shownAgain = true; });
    QObject::connect(&menu, &MenuContent::quitRequested, [&] { quit = true; });
    EXPECT_EQ(menu.showAction()->text(), "Show Tavlo");
    EXPECT_EQ(menu.quitAction()->text(), "Quit Tavlo");
    menu.showAction()->trigger();
    menu.quitAction()->trigger();
    EXPECT_TRUE(shownAgain && quit);
}

// The panel's colour is not known in advance, so one glyph has to stand out on light and on dark.
// The test draws it over four panel colours and looks for the pixel that differs most in grey.
TEST(TrayIcon, ReadsOnLightAndDarkPanels) {
    for (bool live : {false, true}) {
        QImage glyph = Symbols::trayVideo(live).pixmap(22, 22).toImage();
        for (QColor panel :
             {QColor(Qt::white), QColor(32, 32, 32), QColor(Qt::black), QColor(235, 235, 235)}) {
            // A format without transparency: after drawing, the pixels hold the glyph already
            // mixed with the panel, as a user would see it.
            QImage over(glyph.size(), QImage::Format_RGB32);
            over.fill(panel);
            // The painter is a temporary that ends with this statement, so the drawing is finished
            // before the pixels are read.
            QPainter(&over).drawImage(0, 0, glyph);
            int most = 0;
            for (int y = 0; y < over.height(); ++y)
                for (int x = 0; x < over.width(); ++x)
                    most = std::max(most, std::abs(qGray(over.pixel(x, y)) - qGray(panel.rgb())));
            // On white this takes a pixel darker than 105, on black one brighter than 150. A glyph
            // in a single grey cannot do both.
            EXPECT_GT(most, 150) << "live " << live << " on " << panel.name().toStdString();
        }
    }
}

// The header's menu offers login, report and quit without the tray, and the report can also be
// reached from a button in the window.
TEST_F(ViewTest, TheSettingsMenuInTheHeader) {
    open({});
    auto* settings = find<QToolButton>("settings");
    EXPECT_EQ(settings->accessibleName(), "Settings");
    QList<QAction*> actions = settings->menu()->actions();
    // Stops the test if the number is wrong, since the actions are taken by index below.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Start at login");
    EXPECT_EQ(actions[1]->text(), "Report a problem");
    EXPECT_EQ(actions[2]->text(), "Quit Tavlo");
    actions[0]->trigger();
    EXPECT_TRUE(rig->model->startsAtLogin());
    actions[1]->trigger();
    EXPECT_EQ(rig->opened.size(), 1u);
    bool quit = false;
    QObject::connect(view.get(), &MacView::quitRequested, [&] { quit = true; });
    actions[2]->trigger();
    EXPECT_TRUE(quit);
    click("reportProblem");
    // One report from the menu and one from the button, both counted in the same list.
    EXPECT_EQ(rig->opened.size(), 2u);
}

// The refusal is set after the window has opened, and the search is started again so that the
// model notices it.
TEST_F(ViewTest, TheLocalNetworkWarningShowsOnlyWhenDenied) {
    open({});
    EXPECT_FALSE(shown("localNetwork"));
    rig->networkAllowed = false;
    rig->model->startBrowser();
    EXPECT_TRUE(shown("localNetwork"));
    EXPECT_EQ(view->findChild<QWidget*>("localNetwork")->findChildren<QPushButton*>().size(), 0)
        << "this system has no settings pane to offer";
}

// Each demo mode must show its own state whatever is stored: the saved phone does not keep "store"
// from showing the first-run cards, and "phones" lists two rows although one is saved.
TEST_F(ViewTest, ScreenshotModesRender) {
    struct Case {
        const char* value;
        const char* file;
        std::vector<std::string> cards;
    };
    for (const Case& c : {Case{"live", "demo-live", {"connectionCard", "webcamCard"}},
                          Case{"phones", "demo-phones", {"phonesCard"}},
                          Case{"store", "demo-code", {"getAppCard", "addPhoneCard"}}}) {
        SCOPED_TRACE(c.value);
        // Set just for the time of open(), which creates and starts the model, and removed at once
        // so that later tests open normally.
        setenv("TAVLO_DEMO", c.value, 1);
        open({phone(0xA1, "Saved")});
        unsetenv("TAVLO_DEMO");
        EXPECT_EQ(cards(), c.cards);
        if (std::string(c.value) == "live") {
            EXPECT_EQ(text("connectionTitle"), "Connected to My iPhone");
            EXPECT_EQ(find<Reading>("receiving")->value(), "8.4");
            EXPECT_EQ(find<Reading>("frameRate")->unit(), "fps of 30");
            EXPECT_EQ(find<Reading>("delay")->value(), "86");
        }
        if (std::string(c.value) == "phones") {
            EXPECT_EQ(rows().size(), 2u);
        }
        if (std::string(c.value) == "store") {
            EXPECT_TRUE(shown("qr"));
        }
        screenshot(*view, c.file);
        // The file name ends in the scale of this run, such as demo-live-100.png, so the check
        // uses a pattern.
        EXPECT_TRUE(QDir(TAVLO_SCREENSHOT_DIR).entryList({QString(c.file) + "-*.png"}).size() > 0);
    }
}

} // namespace
} // namespace tavlo

namespace tavlo {
namespace {

// The contrast ratio of two colours, from their relative luminance.
double contrast(QRgb a, QRgb b) {
    // Colour values are not proportional to light, so each channel is made linear first. The
    // weights then reflect how bright the eye finds red, green and blue, and add up to 1.
    auto luminance = [](QRgb c) {
        auto channel = [](int value) {
            double x = value / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between a pixel of `with` and the same pixel of `without`.
double strongestChange(const QImage& with, const QImage& without) {
    // 1 is the ratio of equal colours, so identical or empty images give 1. Only the area that
    // both images cover is compared.
    double strongest = 1;
    for (int y = 0; y < std::min(with.height(), without.height()); ++y)
        for (int x = 0; x < std::min(with.width(), without.width()); ++x)
            strongest = std::max(strongest, contrast(with.pixel(x, y), without.pixel(x, y)));
    return strongest;
}

// Fixture for the keyboard tests. Unlike the one above it makes the window active, since focus and
// keys depend on that, and it always supplies a pairing code.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = test::SecretServiceSession::unavailable())
            GTEST_SKIP() << *reason;
    }
    void open(const std::vector<SavedPhone>& saved) {
        // The old window still refers to the old rig's model, so it has to go before the rig is
        // replaced. This matters to a test that opens more than once.
        view.reset();
        rig = std::make_unique<test::ModelRig>();
        if (saved.empty())
            Keychain::deleteItem(Keychain::phonesAccount);
        else
            Keychain::save(SavedPhone::encode(saved), Keychain::phonesAccount);
        view = std::make_unique<MacView>(*rig->model);
        view->show();
        rig->waitForPhones();
        // With a code present, the first run also shows the button that copies it, which is one of
        // the stops of the Tab key.
        rig->engine->code("tvl-pair://1/0123456789abcdef/0123456789abcdef0123456789abcdef");
        view->activateWindow();
        // Without an active window the application has no focus widget, and the tests would have
        // nothing to send keys to.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        rig->engine->take();
    }
    // The order the window declares, reduced to what its present state shows.
    std::vector<QWidget*> shownInOrder() const {
        std::vector<QWidget*> order;
        for (QWidget* widget : view->readingOrder())
            if (widget->isVisibleTo(view.get()))
                order.push_back(widget);
        return order;
    }

    std::unique_ptr<test::ModelRig> rig;
    std::unique_ptr<MacView> view;
};

// A wrong link leaves an error that the next edit takes away, so the message does not stay beside
// a link being corrected. Return in the field does the same as the Connect button.
TEST_F(KeyboardTest, ReturnConnectsAndEditingClearsTheError) {
    open({});
    auto* field = view->findChild<QLineEdit*>("linkField");
    field->setFocus();
    QTest::keyClicks(field, "tvl://10.0.0.7/12");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(rig->model->message(), MacModel::invalidLinkText);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(rig->model->message().isEmpty()) << "editing clears the old error";
    field->clear();
    QTest::keyClicks(field, "tvl://10.0.0.7:5960/" + QString(32, 'c'));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(rig->engine->take(), (Calls{"cancelCode", "connect(10.0.0.7:5960,cccc)"}));
}

// A change of state hides the button that was just pressed, so the window has to move the focus to
// the new state's main control. The test goes round by keyboard alone: list, pairing, back,
// connecting and disconnecting.
TEST_F(KeyboardTest, ReturnPressesEscapeGoesBackAndFocusFollowsTheState) {
    open({phone(0xA1, "Pixel")});
    auto focusedName = [] {
        QWidget* focused = QApplication::focusWidget();
        return focused ? focused->objectName().toStdString() : std::string();
    };
    // Sends the key to whatever has the focus at that moment, as a real keyboard would, so a wrong
    // focus shows up as a wrong action.
    auto press = [&](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QApplication::processEvents();
    };
    // The focus may move only after events have run, so it is polled for up to 2 seconds instead
    // of being read once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedName() == "phoneConnect"; }, 2000))
        << "the saved phones' first action; focus: " << focusedName();

    view->findChild<QWidget*>("addOrBack")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_TRUE(rig->model->addingPhone()) << "Return presses the focused button";
    EXPECT_TRUE(QTest::qWaitFor([&] { return focusedName() == "linkField"; }, 2000)) << focusedName();
    press(Qt::Key_Escape);
    EXPECT_FALSE(rig->model->addingPhone()) << "Escape goes back to my phones";
    EXPECT_TRUE(QTest::qWaitFor([&] { return focusedName() == "phoneConnect"; }, 2000)) << focusedName();

    // The Enter key of the number pad, which Qt reports as a different key from Return.
    press(Qt::Key_Enter);
    EXPECT_EQ(rig->engine->take(), (Calls{"beginCode", "cancelCode", "wake(a1a1)"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return focusedName() == "disconnect"; }, 2000))
        << "after connecting, not " << focusedName();
    press(Qt::Key_Return);
    EXPECT_FALSE(rig->model->connecting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return focusedName() == "phoneConnect"; }, 2000))
        << "after disconnecting, not " << focusedName();
}

// Starts at the gear and presses Tab through the window, noting the names it meets. At each stop
// the widget is drawn with and without focus to see whether the difference is clear enough.
TEST_F(KeyboardTest, TabFollowsTheReadingOrderAndFocusIsVisible) {
    struct Case {
        const char* name;
        std::vector<SavedPhone> saved;
        std::vector<std::string> order; // object names after the gear
    };
    const Case cases[] = {
        {"first run", {}, {"openSite", "copyCode", "linkField", "linkConnect", "reportProblem"}},
        {"phones",
         {phone(0xA1, "Pixel"), phone(0xB2, "iPhone")},
         {"phoneConnect", "phoneRemove", "phoneConnect", "phoneRemove", "addOrBack", "reportProblem"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.saved);
        auto* gear = view->findChild<QWidget*>("settings");
        gear->setFocus(Qt::TabFocusReason);
        std::vector<std::string> walked;
        QImage unfocused;
        // One turn more than there are names: the first is the gear, whose focus mark is checked
        // but whose name is not noted. Five names on the first run make six turns.
        for (size_t i = 0; i <= c.order.size(); ++i) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            if (i > 0)
                walked.push_back(focused->objectName().toStdString());
            // The focus mark: a ring or line that stands out at least 3:1 from what is there without
            // focus, as drawn over the window's own background.
            const QRect area(focused->mapTo(view.get(), QPoint(0, 0)), focused->size());
            QImage with = view->grab(area).toImage();
            // Moves the focus to the window itself, so the second picture of the same area shows
            // the widget without it.
            view->setFocus();
            QImage without = view->grab(area).toImage();
            EXPECT_GE(strongestChange(with, without), 3.0)
                << focused->objectName().toStdString() << " shows no clear focus";
            // The focus goes back to the widget first, because Tab moves on from the one that has
            // it.
            focused->setFocus(Qt::TabFocusReason);
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        EXPECT_EQ(walked, c.order);
        EXPECT_EQ(shownInOrder().front(), gear);
    }
}

} // namespace
} // namespace tavlo

namespace tavlo {
namespace {

// With asking switched on, closing is immediate while nothing is connected but needs an answer
// while a phone is live.
TEST(WindowClose, WithoutATrayClosingWhileConnectedAsksFirst) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    // Stored before the window is shown, as the model reads the phones when it starts.
    Keychain::save(SavedPhone::encode({test::phone(0xA1, "Pixel")}), Keychain::phonesAccount);
    test::ModelRig rig;
    MacView view(*rig.model);
    view.setAsksBeforeClosing(true);
    view.show();
    rig.waitForPhones();

    EXPECT_TRUE(view.close()) << "nothing connected: closes at once";
    view.show();
    rig.engine->found(test::foundPhone(0xA1, 5960));
    rig.engine->event(StreamClient::Event::streaming(1920, 1080, 30, 0));
    // Cancel has to come first: it leaves the window open and the stream running for the second
    // question, while Quit really closes it.
    for (const char* answer : {"Cancel", "Quit"}) {
        SCOPED_TRACE(answer);
        // close() returns false because the window refuses it for now and puts the question
        // instead. The alert does not block, so the test can go on and answer it.
        EXPECT_FALSE(view.close());
        ASSERT_NE(view.closeAlert(), nullptr);
        EXPECT_EQ(view.closeAlert()->text(), MacView::quitTitle);
        EXPECT_TRUE(view.isVisible()) << "still streaming while it asks";
        for (QAbstractButton* button : view.closeAlert()->buttons())
            if (button->text() == answer)
                QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
        // Visible after Cancel and gone after Quit, without a second call of close() from the
        // test.
        EXPECT_EQ(view.isVisible(), std::string(answer) == "Cancel");
    }
}

} // namespace
} // namespace tavlo
