// Every state of the window at this run's scale (the suite runs again with QT_SCALE_FACTOR=2): the
// QR code is whole, uncovered, of scannable size and reads back as the pairing code; no label is cut;
// a screenshot of each state is kept for people to look at.
#include "LocalHttpServer.h"
#include "ModelRig.h"
#include "QrReader.h"
#include "app/model/QrImage.h"
#include "app/views/MacView.h"
#include "app/views/Palette.h"
#include "app/views/Reading.h"
#include "app/views/TextWrap.h"
#include "app/views/WebPhoneCard.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

namespace tavlo {
namespace {

using test::foundPhone;
using test::phone;
using Event = StreamClient::Event;

// States hand this to the engine as its pairing code. expectScannableCode compares the picture
// with the model's qrText() instead, so "demo-code", which sends no code event, is judged by the
// same check.
const std::string code = "tvl-pair://1/0123456789abcdef/0123456789abcdef0123456789abcdef";

// "100" or "200": the scale this process draws at.
QString scaleName() {
    // Rounding matters for fractional scales: 1.15 * 100 is just below 115 in a double, and
    // truncating would give 114.
    return QString::number(std::lround(qApp->devicePixelRatio() * 100));
}

// The widget's rectangle in the window's logical pixels, the common coordinates of the checks
// below. QWidget::mapTo needs `window` to be an ancestor of the widget.
QRect inWindow(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// Holds one window at a time. open() builds it for a State and waits until it is still; the expect
// methods then read `view` and `rig`, so they need an open() before them. Their ASSERT macros
// leave only the method they stand in, so the other checks of that state still run.
class WindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // open() stores the phones in the keychain, so without a Secret Service the tests are
        // skipped, not failed.
        if (auto reason = test::SecretServiceSession::unavailable())
            GTEST_SKIP() << *reason;
        server.answer(404, "");
    }

    // One row of the test's table. The rows use designated initialisers, which C++ accepts only in
    // declaration order, so moving or inserting a field here means keeping the rows in the same
    // order.
    struct State {
        const char* name;
        // Written to the keychain before the view exists; an empty list removes the item
        // altogether.
        std::vector<SavedPhone> saved = {};
        // Changes the fake camera system before the view is made, so the window first shows with
        // the problem already there.
        std::function<void(test::FakeCameraSystem&)> camera = {};
        // Runs once the window is shown and the phones are loaded; this is where a state sends
        // engine events or acts on the model.
        std::function<void(test::ModelRig&)> then = {};
        bool qr = false;                // the state shows a pairing code
        // Null leaves TAVLO_DEMO unset.
        const char* demo = nullptr;     // a screenshot mode instead of the keychain's phones
        std::vector<std::string> cards; // the sections shown, in window order
        const char* top = nullptr;      // the state's own section, whose title must be in sight
    };

    void open(const State& state) {
        // The old view was built on the old rig's model, so it has to go before the new rig
        // replaces that one.
        view.reset();
        server.answer(404, ""); // no update unless the state offers one
        rig = std::make_unique<test::ModelRig>(SiteSettings{server.base(), "help@example.org"});
        // The keychain item outlives the rig: without the delete, a state with no phones would
        // start with those of the state before.
        if (state.saved.empty())
            Keychain::deleteItem(Keychain::phonesAccount);
        else
            Keychain::save(SavedPhone::encode(state.saved), Keychain::phonesAccount);
        if (state.camera)
            state.camera(*rig->camera);
        view = std::make_unique<MacView>(*rig->model);
        // The web phone's card, as the application adds it: it belongs to the pairing states only.
        auto* webPhone = new WebPhoneCard;
        // The card's own QR picture holds only the short address. It is a second code in the
        // window, which is why expectScannableCode cuts out the "qr" label before reading.
        webPhone->setCode("https://192.168.1.20:5962/#" + QString(32, 'f'),
                          QrImage::make("https://192.168.1.20"));
        view->addSection(webPhone);
        // Set only around show() and removed straight after, since the next state is opened in the
        // same process and must not start in demo mode.
        if (state.demo)
            setenv("TAVLO_DEMO", state.demo, 1);
        view->show();
        unsetenv("TAVLO_DEMO");
        // `then` may use the loaded list: "connecting" takes phones()[0], which needs the saved
        // phone to be there.
        rig->waitForPhones();
        if (state.then)
            state.then(*rig);
        // The window's new height reaches it through the platform, then the layout follows: let it
        // settle as a user's eyes would (on a loaded machine that can take a while).
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->height() == view->QWidget::minimumHeight(); }, 5000));
        // State changes posted from other threads may still be arriving: what is judged is what the
        // user sees once nothing moves any more.
        QList<QRect> last;
        // Counts the polls in a row that found the same geometry. It and `last` live outside the
        // lambda because they must last from one poll to the next.
        int still = 0;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Carries out a pending layout now, so the snapshot does not record positions that
                // are about to change.
                view->layout()->activate();
                QList<QRect> now{view->geometry()};
                // A hidden widget is entered as an empty rectangle instead of being left out, so
                // showing or hiding one changes the list even if nothing else moves.
                for (const QWidget* w : view->findChildren<QWidget*>())
                    now.append(w->isVisibleTo(view.get()) ? inWindow(w, view.get()) : QRect());
                // The first poll compares with an empty list and gives 0; five equal polls after
                // it give 5 and end the wait. One moved widget sets the count back to 0.
                still = now == last ? still + 1 : 0;
                last = now;
                return still >= 5;
            },
            10000))
            << "the window never settled";
    }

    // Every shown label's text fits it: one line within its width, or wrapped lines within its height.
    void expectNothingCut() {
        // isVisibleTo asks whether the label would show along with the window, not whether it is
        // scrolled into sight, so labels below the viewport are measured too.
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(view.get()) || label->text().isEmpty())
                continue;
            SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
            QRect room = label->contentsRect();
            // A wrapped label is asked how tall its text is at the present width; more than its
            // height means the last lines are cut. A single line can only be cut across, so its
            // advance is compared with the width inside the margins.
            if (label->wordWrap())
                EXPECT_LE(label->heightForWidth(label->width()), label->height());
            else
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), room.width());
            // Across: inside the window (down, the cards may scroll).
            QRect at = inWindow(label, view.get());
            EXPECT_GE(at.left(), 0);
            EXPECT_LE(at.right(), view->width());
        }
        for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(view.get()) || button->text().isEmpty())
                continue;
            SCOPED_TRACE(button->objectName().toStdString() + ": " + button->text().toStdString());
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width());
        }
    }

    // Every wrapped label's lines end between words: never inside a path, version, package or
    // command name.
    void expectBreaksBetweenWords() {
        // Lays each text out again with the label's font and width, because QLabel does not tell
        // where its lines end. The label's text is taken as stored, without TextWrap::plain, since
        // anything in it that steers wrapping has to take part.
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(view.get()) || !label->wordWrap() || label->text().isEmpty())
                continue;
            const QString text = label->text();
            SCOPED_TRACE(label->objectName().toStdString() + ": " + text.toStdString());
            QTextLayout layout(text, label->font());
            QTextOption option;
            // WordWrap follows the Unicode line breaking rules, which also allow a break after a
            // hyphen. A package name such as linux-headers can therefore be split here, and that
            // is what the check below finds.
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            // createLine() returns an invalid line once the text is used up, which ends the loop.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
                line.setLineWidth(label->contentsRect().width());
            layout.endLayout();
            // The last line is left out, as it ends with the text and not at a break; a text that
            // fits one line has nothing to check.
            for (int i = 0; i + 1 < layout.lineCount(); ++i) {
                const QTextLine line = layout.lineAt(i);
                // textLength() counts the trailing space. "ab cd" broken after "ab" has start 0
                // and length 3, so text[2], a space, is looked at; a break after a hyphen would
                // find the hyphen and fail.
                const int end = line.textStart() + line.textLength();
                EXPECT_TRUE(text[end - 1].isSpace())
                    << "a line ends inside a word: " << text.left(end).toStdString();
            }
        }
    }

    // The figures of the live card share one baseline, also where a value was shrunk to fit its share
    // of the row: the lowest drawn row of their digits, read from the window as drawn.
    void expectFiguresOnOneBaseline() {
        QImage drawn = view->grab().toImage();
        // The grabbed image is in device pixels while widget positions are logical, so each
        // coordinate is multiplied by this ratio.
        const qreal ratio = drawn.devicePixelRatio();
        // Set by the first figure measured; the later ones are compared with it. A window without
        // visible figures passes.
        std::optional<int> shared;
        for (Reading* reading : view->findChildren<Reading*>()) {
            if (!reading->isVisibleTo(view.get()))
                continue;
            for (QLabel* part : reading->findChildren<QLabel*>()) {
                // Only the label that holds the reading's value is measured, and only when it
                // starts with a digit: letters with descenders would reach below the baseline.
                if (part->text() != reading->value() || !part->text().at(0).isDigit())
                    continue;
                const QRect area(part->mapTo(view.get(), QPoint(0, 0)), part->size());
                // Rows are scanned downwards, so the last bright pixel found is the lowest; -1
                // remains if nothing was drawn. Brightness above 100 counts as ink, which relies
                // on light digits over a darker card.
                int lowest = -1;
                // QRect::bottom() is top + height - 1, hence the + 1. A label at top 10 with
                // height 20 has bottom 29 and, at ratio 2, covers rows 20 to 59.
                for (int y = int(area.top() * ratio); y < int((area.bottom() + 1) * ratio); ++y)
                    for (int x = int(area.left() * ratio); x < int((area.right() + 1) * ratio); ++x)
                        if (qGray(drawn.pixel(x, y)) > 100)
                            lowest = y;
                ASSERT_GE(lowest, 0) << part->text().toStdString() << " is not drawn";
                if (!shared)
                    shared = lowest;
                // The tolerance is one logical pixel, which is two rows of the image at scale 200.
                EXPECT_NEAR(lowest, *shared, ratio) << part->text().toStdString() << " sits off the baseline";
            }
        }
    }

    // The sections shown are the state's, and no others.
    void expectCards(const State& state) {
        // Collected in the order of the list below and compared as a whole, so a row's `cards`
        // must keep that order too. A new section has to be added to the list to be checked at
        // all.
        std::vector<std::string> shown;
        for (const char* name : {"updateCard", "cameraArea", "connectionCard", "webcamCard", "getAppCard",
                                 "addPhoneCard", "phonesCard", "webPhone"}) {
            QWidget* section = view->findChild<QWidget*>(name);
            // A section that does not belong to the state is hidden, not removed, so each of them
            // must be found in every state.
            ASSERT_NE(section, nullptr) << name;
            if (section->isVisibleTo(view.get()))
                shown.push_back(name);
        }
        EXPECT_EQ(shown, state.cards);
    }

    // The state's own section starts in sight: its title inside the viewport, and so is the top of
    // any problem about the camera.
    void expectTopInSight(const State& state) {
        auto* scroll = view->findChild<QScrollArea*>("scroll");
        const QRect viewport = inWindow(scroll->viewport(), view.get());
        QWidget* top = view->findChild<QWidget*>(state.top);
        ASSERT_NE(top, nullptr) << state.top;
        ASSERT_NE(top->layout(), nullptr);
        // The title is taken to be the first item of the section's layout. If a nested layout came
        // first, widget() would be null and the next line would fail.
        QWidget* title = top->layout()->itemAt(0)->widget();
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(viewport.contains(inWindow(title, view.get())))
            << state.top << "'s title is out of sight, scrolled to " << scroll->verticalScrollBar()->value();
        QWidget* camera = view->findChild<QWidget*>("cameraText");
        // Only the top left corner is required here, because a long problem text may run on below
        // the viewport.
        if (camera->isVisibleTo(view.get())) {
            EXPECT_TRUE(viewport.contains(inWindow(camera, view.get()).topLeft())) << "the camera's problem";
        }
    }

    // How many pixels of `widget`, as drawn, have the healthy green.
    int greenPixels(QWidget* widget) {
        // Grabs the window's area instead of the widget alone, so the colours include the
        // background the widget is drawn on.
        QImage drawn = view->grab(inWindow(widget, view.get())).toImage();
        const QColor green = Palette::green();
        int count = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                // The three channel differences are added up, which lets in slightly blended edge
                // pixels: 10 off in each channel gives 30 and counts, 20 off in each gives 60 and
                // does not.
                if (std::abs(pixel.red() - green.red()) + std::abs(pixel.green() - green.green()) +
                        std::abs(pixel.blue() - green.blue()) <
                    40)
                    ++count;
            }
        return count;
    }

    // No sentence about a problem is drawn in the healthy green; the healthy sentence is.
    void expectColourFollowsMeaning() {
        std::vector<QLabel*> problems;
        for (const char* name : {"cameraText", "healthText", "message"}) {
            auto* label = view->findChild<QLabel*>(name);
            if (!label->isVisibleTo(view.get()))
                continue;
            const QString text = TextWrap::plain(label->text());
            // This label carries both good and bad news, so its text decides: the healthy sentence
            // must have some green, any other text joins the problems.
            if (std::string(name) == "healthText" && text == MacModel::healthyText) {
                EXPECT_GT(greenPixels(label), 0) << "the healthy sentence is not drawn green";
                continue;
            }
            // These notices report progress, not a problem, so the message may have any colour
            // while one of them is set.
            if (std::string(name) == "message" &&
                (rig->model->notice() == Notice::looking || rig->model->notice() == Notice::waiting ||
                 rig->model->notice() == Notice::authenticated))
                continue;
            problems.push_back(label);
        }
        // Labels in this area have no healthy wording to exempt, so each visible one is held to be
        // a problem.
        for (QLabel* label : view->findChild<QWidget*>("localNetwork")->findChildren<QLabel*>())
            if (label->isVisibleTo(view.get()))
                problems.push_back(label);
        for (QLabel* label : problems)
            EXPECT_EQ(greenPixels(label), 0)
                << TextWrap::plain(label->text()).toStdString() << " is drawn green";
    }

    // Checks size, sight, overlap and finally the drawn picture itself. It may scroll the window,
    // so checks and screenshots of the state as first shown have to come before it.
    void expectScannableCode() {
        auto* qr = view->findChild<QLabel*>("qr");
        ASSERT_NE(qr, nullptr);
        ASSERT_TRUE(qr->isVisibleTo(view.get()));
        EXPECT_GE(qr->width(), MacView::qrSize);
        EXPECT_GE(qr->height(), MacView::qrSize);
        auto* scroll = view->findChild<QScrollArea*>("scroll");
        ASSERT_NE(scroll, nullptr);
        const QRect viewport = inWindow(scroll->viewport(), view.get());
        // A problem about the camera is never scrolled away to show the code: on a short screen the
        // user scrolls down to it.
        auto* problem = view->findChild<QWidget*>("cameraArea");
        // Scrolling is allowed only when a camera problem takes up the room. Without one, a code
        // outside the viewport stays there and fails the check below.
        if (problem->isVisibleTo(view.get()) && !viewport.contains(inWindow(qr, view.get()))) {
            EXPECT_TRUE(viewport.contains(inWindow(problem, view.get()).topLeft()));
            scroll->ensureWidgetVisible(qr, 0, 8);
            // Lets the scroll take effect before the code's position is read again; a rectangle
            // taken earlier would point at the old place.
            QApplication::processEvents();
        }
        const QRect area = inWindow(qr, view.get());
        // Wholly in sight: inside the scroll area's viewport.
        EXPECT_TRUE(inWindow(scroll->viewport(), view.get()).contains(area)) << "the code is cut";
        // Ancestors and children of the label naturally share its area, and separate windows are
        // not part of this layout. For the others the bare rectangles count, so even a transparent
        // widget over the code fails.
        for (QWidget* other : view->findChildren<QWidget*>()) {
            if (other == qr || !other->isVisibleTo(view.get()) || other->isAncestorOf(qr) ||
                qr->isAncestorOf(other) || other->isWindow())
                continue;
            EXPECT_FALSE(inWindow(other, view.get()).intersects(area))
                << other->objectName().toStdString() << " covers the code";
        }
        // The picture as drawn reads back as the pairing code.
        QImage drawn = view->grab().toImage();
        const qreal ratio = drawn.devicePixelRatio();
        QRect pixels(QPoint(int(area.x() * ratio), int(area.y() * ratio)),
                     QSize(int(area.width() * ratio), int(area.height() * ratio)));
        // Comparing whole lists asks for exactly one code in the cut-out, with the model's text;
        // an unreadable picture fails as well.
        EXPECT_EQ(test::readQrCodes(drawn.copy(pixels)),
                  std::vector<std::string>{rig->model->qrText().toStdString()});
    }

    void screenshot(const char* name) {
        QDir().mkpath(TAVLO_SCREENSHOT_DIR);
        // Named apart from the view tests' pictures of the same states, which would overwrite them.
        QString file = QString(TAVLO_SCREENSHOT_DIR) + "/window-" + name + "-" + scaleName() + ".png";
        EXPECT_TRUE(view->grab().save(file)) << file.toStdString();
    }

    // Members are destroyed in reverse order: first the view, then the rig whose model it was
    // built on, and last the server whose address the rig was given.
    test::LocalHttpServer server;
    std::unique_ptr<test::ModelRig> rig;
    std::unique_ptr<MacView> view;
};

// Brings a rig to a running stream with the figures filled in. The phone is found under 0xA1, the
// number under which the states that call this save theirs.
void live(test::ModelRig& rig, const std::string& name) {
    rig.engine->found(foundPhone(0xA1, 5960, name));
    rig.engine->event(Event::streaming(3840, 2160, 30, 90));
    rig.engine->event(Event::health(2, HealthReason::transfer, 38.25, 29.6));
    // The widest delay a phone on a poor link may have, beside the other figures.
    Event timing = Event::timing(180, 1650);
    timing.computerMs = 24;
    // The sum of the parts: 180 and 1650 from the timing event plus 24 on the computer make 1854,
    // a four-digit figure to test the row's width.
    timing.delayMs = 1854;
    rig.engine->event(timing);
}

// Opens the states one after another in one process, which is why open() resets the server's
// answer, the keychain and the demo variable each time.
TEST_F(WindowLayoutTest, EveryStateShowsItsCardsFromTheTopInTheirColoursWithNothingCut) {
    auto approval = [](test::FakeCameraSystem& s) { s.kernel = {false, false, true, false}; };
    // 48 wide letters without a space, so wrapping between words cannot make the name fit.
    const std::string longName(48, 'W');
    using Cards = std::vector<std::string>;
    // These shared lists follow the section order in expectCards.
    const Cards codeCards{"getAppCard", "addPhoneCard", "webPhone"};
    const Cards liveCards{"connectionCard", "webcamCard"};
    const Cards phonesCards{"phonesCard", "webPhone"};
    const Cards problemPhones{"cameraArea", "phonesCard", "webPhone"};
    // The check is answered over HTTP, so the state goes on only when the model knows the version;
    // otherwise the card might appear in the middle of the measurements.
    auto offerUpdate = [this](test::ModelRig& r) {
        server.answer(200, "{\"version\": \"99.1\", \"file\": \"tavlo_99.1_amd64.deb\"}");
        r.model->checkForUpdate();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !r.model->updateVersion().isEmpty(); }, 10000));
    };
    const State states[] = {
        {.name = "first-run",
         .then = [](test::ModelRig& r) { r.engine->code(code); },
         .qr = true,
         .cards = codeCards,
         .top = "addPhoneCard"},
        {.name = "first-run-update-camera",
         .camera = approval,
         .then =
             [&](test::ModelRig& r) {
                 offerUpdate(r);
                 r.engine->code(code);
             },
         .qr = true,
         .cards = {"updateCard", "cameraArea", "getAppCard", "addPhoneCard", "webPhone"},
         .top = "cameraArea"},
        {.name = "update-after-code",
         .camera = approval,
         .then =
             [&](test::ModelRig& r) {
                 r.engine->code(code);
                 // Handles events for a while, so the window can lay out the code before the
                 // update card pushes in above it. The result must be the same as in the row
                 // before, where the update comes first.
                 QTest::qWait(50);
                 offerUpdate(r);
             },
         .qr = true,
         .cards = {"updateCard", "cameraArea", "getAppCard", "addPhoneCard", "webPhone"},
         .top = "cameraArea"},
        {.name = "refused-link",
         .then =
             [](test::ModelRig& r) {
                 r.engine->code(code);
                 r.model->setLinkText("tvl://10.0.0.7:5960/" + QString(32, 'c'));
                 r.model->connectLink();
                 r.engine->event(Event::disconnected(StreamClient::Failure::wrongKey));
                 r.engine->code(code);
                 // The second link has only "12" where the first has 32 characters. The new code
                 // event before it means the state must show a message about the link and a
                 // scannable code together.
                 r.model->editLinkText("tvl://10.0.0.7/12");
                 r.model->connectLink();
             },
         .qr = true,
         .cards = codeCards,
         .top = "addPhoneCard"},
        {.name = "phones",
         .saved = {phone(0xA1, "Pixel 9"), phone(0xB2, ""), phone(0xC3, longName)},
         .qr = false,
         .cards = phonesCards,
         .top = "phonesCard"},
        {.name = "adding-phone",
         .saved = {phone(0xA1, "Pixel 9")},
         .camera = approval,
         .then =
             [](test::ModelRig& r) {
                 // With a phone saved the window shows the list, so adding has to be switched on
                 // before the code card appears.
                 r.model->toggleAddingPhone();
                 r.engine->code(code);
             },
         .qr = true,
         .cards = {"cameraArea", "addPhoneCard", "webPhone"},
         .top = "cameraArea"},
        {.name = "connecting",
         .saved = {phone(0xA1, "Pixel 9")},
         .then = [](test::ModelRig& r) { r.model->connect(r.model->phones()[0]); },
         .qr = false,
         .cards = {"connectionCard"},
         .top = "connectionCard"},
        {.name = "live",
         .saved = {phone(0xA1, "Pixel 9")},
         .then = [](test::ModelRig& r) { live(r, "Pixel 9"); },
         .qr = false,
         .cards = liveCards,
         .top = "connectionCard"},
        {.name = "live-long-name",
         .saved = {phone(0xA1, "")},
         .then = [&](test::ModelRig& r) { live(r, longName); },
         .qr = false,
         .cards = liveCards,
         .top = "connectionCard"},
        {.name = "live-browser-phone",
         .then =
             [](test::ModelRig& r) {
                 // No phone is saved or found here, so live() does not fit; the name comes with
                 // the connection instead.
                 r.model->connectServed(6000, Bytes(16, 0xD4), "Chrome on Pixel 8");
                 r.engine->event(Event::streaming(1280, 720, 30, 0));
                 r.engine->event(Event::health(1, HealthReason::none, 4.1, 30));
             },
         .qr = false,
         .cards = liveCards,
         .top = "connectionCard"},
        {.name = "live-camera-trouble",
         .saved = {phone(0xA1, "Pixel 9")},
         .camera = [](test::FakeCameraSystem& s) { s.binary.reset(); },
         .then =
             [](test::ModelRig& r) {
                 r.engine->found(foundPhone(0xA1, 5960, "Pixel 9"));
                 r.engine->event(Event::streaming(1920, 1080, 30, 0));
                 r.engine->event(Event::health(1, HealthReason::none, 8.4, 30));
             },
         .qr = false,
         .cards = {"cameraArea", "connectionCard", "webcamCard"},
         .top = "cameraArea"},
        {.name = "reconnecting",
         .saved = {phone(0xA1, "Pixel 9")},
         .then =
             [](test::ModelRig& r) {
                 live(r, "Pixel 9");
                 // The cards are expected to stay those of the live state while the connection is
                 // being restored.
                 r.engine->event(Event::disconnected(StreamClient::Failure::timedOut));
             },
         .qr = false,
         .cards = liveCards,
         .top = "connectionCard"},
        {.name = "camera-approval",
         .saved = {phone(0xA1, "Pixel 9")},
         .camera = approval,
         .qr = false,
         .cards = problemPhones,
         .top = "cameraArea"},
        {.name = "camera-restart",
         .saved = {phone(0xA1, "Pixel 9")},
         .camera =
             [](test::FakeCameraSystem& s) {
                 s.kernel = {false, false, false, true};
             },
         .qr = false,
         .cards = problemPhones,
         .top = "cameraArea"},
        {.name = "demo-live", .qr = false, .demo = "live", .cards = liveCards, .top = "connectionCard"},
        {.name = "demo-phones", .qr = false, .demo = "phones", .cards = phonesCards, .top = "phonesCard"},
        {.name = "demo-code", .qr = true, .demo = "store", .cards = codeCards, .top = "addPhoneCard"},
        {.name = "camera-failed-kernel",
         .saved = {phone(0xA1, "Pixel 9")},
         .camera =
             [](test::FakeCameraSystem& s) {
                 // The long kernel and package names, full of dots and hyphens, give
                 // expectBreaksBetweenWords something that could be split in the wrong place.
                 s.problem = SetupFinding{SetupFinding::Link::moduleBuilt, false,
                                          "The camera module cannot be built for the running kernel "
                                          "6.1.0-18-amd64: its headers are missing.",
                                          "sudo apt install linux-headers-6.1.0-18-amd64", false};
             },
         .qr = false,
         .cards = problemPhones,
         .top = "cameraArea"},
        {.name = "camera-failed",
         .saved = {phone(0xA1, "Pixel 9")},
         .camera = [](test::FakeCameraSystem& s) { s.binary.reset(); },
         .then = [](test::ModelRig& r) { r.model->disconnect(); },
         .qr = false,
         .cards = problemPhones,
         .top = "cameraArea"},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        open(state);
        // As the state first shows, before anything is scrolled to the code.
        expectCards(state);
        // Has to run before expectScannableCode, which may scroll the title out of sight; the
        // screenshot stands before it for the same reason.
        expectTopInSight(state);
        expectColourFollowsMeaning();
        screenshot(state.name);
        if (state.qr)
            expectScannableCode();
        expectNothingCut();
        expectBreaksBetweenWords();
        expectFiguresOnOneBaseline();
    }
}

} // namespace
} // namespace tavlo
