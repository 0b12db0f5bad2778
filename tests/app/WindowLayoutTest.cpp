// Every state of the window at this run's scale (the suite runs again with QT_SCALE_FACTOR=2): the
// QR code is whole, uncovered, of scannable size and reads back as the pairing code; no label is cut;
// a screenshot of each state is kept for people to look at.
#include "LocalHttpServer.h"
#include "ModelRig.h"
#include "QrReader.h"
#include "app/views/MacView.h"
#include "app/views/Reading.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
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

const std::string code = "tvl-pair://1/0123456789abcdef/0123456789abcdef0123456789abcdef";

// "100" or "200": the scale this process draws at.
QString scaleName() {
    return QString::number(std::lround(qApp->devicePixelRatio() * 100));
}

QRect inWindow(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

class WindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveKeychain())
            GTEST_SKIP() << "no secret store here";
        server.answer(404, "");
    }

    struct State {
        const char* name;
        std::vector<SavedPhone> saved;
        std::function<void(test::FakeCameraSystem&)> camera;
        std::function<void(test::ModelRig&)> then;
        bool qr;                    // the state shows a pairing code
        const char* demo = nullptr; // a screenshot mode instead of the keychain's phones
    };

    void open(const State& state) {
        view.reset();
        server.answer(404, ""); // no update unless the state offers one
        rig = std::make_unique<test::ModelRig>(SiteSettings{server.base(), "help@example.org"});
        if (state.saved.empty())
            Keychain::deleteItem(Keychain::phonesAccount);
        else
            Keychain::save(SavedPhone::encode(state.saved), Keychain::phonesAccount);
        if (state.camera)
            state.camera(*rig->camera);
        view = std::make_unique<MacView>(*rig->model);
        if (state.demo)
            setenv("TAVLO_DEMO", state.demo, 1);
        view->show();
        unsetenv("TAVLO_DEMO");
        rig->waitForPhones();
        if (state.then)
            state.then(*rig);
        // The window's new height reaches it through the platform, then the layout follows: let it
        // settle as a user's eyes would (on a loaded machine that can take a while).
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->height() == view->QWidget::minimumHeight(); }, 5000));
        // State changes posted from other threads may still be arriving: what is judged is what the
        // user sees once nothing moves any more.
        QList<QRect> last;
        int still = 0;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                view->layout()->activate();
                QList<QRect> now{view->geometry()};
                for (const QWidget* w : view->findChildren<QWidget*>())
                    now.append(w->isVisibleTo(view.get()) ? inWindow(w, view.get()) : QRect());
                still = now == last ? still + 1 : 0;
                last = now;
                return still >= 5;
            },
            10000))
            << "the window never settled";
    }

    // Every shown label's text fits it: one line within its width, or wrapped lines within its height.
    void expectNothingCut() {
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(view.get()) || label->text().isEmpty())
                continue;
            SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
            QRect room = label->contentsRect();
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
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(view.get()) || !label->wordWrap() || label->text().isEmpty())
                continue;
            const QString text = label->text();
            SCOPED_TRACE(label->objectName().toStdString() + ": " + text.toStdString());
            QTextLayout layout(text, label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
                line.setLineWidth(label->contentsRect().width());
            layout.endLayout();
            for (int i = 0; i + 1 < layout.lineCount(); ++i) {
                const QTextLine line = layout.lineAt(i);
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
        const qreal ratio = drawn.devicePixelRatio();
        std::optional<int> shared;
        for (Reading* reading : view->findChildren<Reading*>()) {
            if (!reading->isVisibleTo(view.get()))
                continue;
            for (QLabel* part : reading->findChildren<QLabel*>()) {
                if (part->text() != reading->value() || !part->text().at(0).isDigit())
                    continue;
                const QRect area(part->mapTo(view.get(), QPoint(0, 0)), part->size());
                int lowest = -1;
                for (int y = int(area.top() * ratio); y < int((area.bottom() + 1) * ratio); ++y)
                    for (int x = int(area.left() * ratio); x < int((area.right() + 1) * ratio); ++x)
                        if (qGray(drawn.pixel(x, y)) > 100)
                            lowest = y;
                ASSERT_GE(lowest, 0) << part->text().toStdString() << " is not drawn";
                if (!shared)
                    shared = lowest;
                EXPECT_NEAR(lowest, *shared, ratio) << part->text().toStdString() << " sits off the baseline";
            }
        }
    }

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
        if (problem->isVisibleTo(view.get()) && !viewport.contains(inWindow(qr, view.get()))) {
            EXPECT_TRUE(viewport.contains(inWindow(problem, view.get()).topLeft()));
            scroll->ensureWidgetVisible(qr, 0, 8);
            QApplication::processEvents();
        }
        const QRect area = inWindow(qr, view.get());
        // Wholly in sight: inside the scroll area's viewport.
        EXPECT_TRUE(inWindow(scroll->viewport(), view.get()).contains(area)) << "the code is cut";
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
        EXPECT_EQ(test::readQrCodes(drawn.copy(pixels)),
                  std::vector<std::string>{rig->model->qrText().toStdString()});
    }

    void screenshot(const char* name) {
        QDir().mkpath(TAVLO_SCREENSHOT_DIR);
        QString file = QString(TAVLO_SCREENSHOT_DIR) + "/" + name + "-" + scaleName() + ".png";
        EXPECT_TRUE(view->grab().save(file)) << file.toStdString();
    }

    test::LocalHttpServer server;
    std::unique_ptr<test::ModelRig> rig;
    std::unique_ptr<MacView> view;
};

void live(test::ModelRig& rig, const std::string& name) {
    rig.engine->found(foundPhone(0xA1, 5960, name));
    rig.engine->event(Event::streaming(3840, 2160, 30, 90));
    rig.engine->event(Event::health(2, HealthReason::transfer, 38.25, 29.6));
    // The widest delay a phone on a poor link may have, beside the other figures.
    Event timing = Event::timing(180, 1650);
    timing.computerMs = 24;
    timing.delayMs = 1854;
    rig.engine->event(timing);
}

TEST_F(WindowLayoutTest, EveryStateShowsItsCodeWholeAndCutsNoText) {
    auto approval = [](test::FakeCameraSystem& s) { s.kernel = {false, false, true, false}; };
    const std::string longName(48, 'W');
    const State states[] = {
        {"first-run", {}, nullptr, [](test::ModelRig& r) { r.engine->code(code); }, true},
        {"first-run-update-camera",
         {},
         approval,
         [this](test::ModelRig& r) {
             server.answer(200, "{\"version\": \"99.1\", \"file\": \"tavlo_99.1_amd64.deb\"}");
             r.model->checkForUpdate();
             EXPECT_TRUE(QTest::qWaitFor([&] { return !r.model->updateVersion().isEmpty(); }, 10000));
             r.engine->code(code);
         },
         true},
        {"update-after-code",
         {},
         approval,
         [this](test::ModelRig& r) {
             r.engine->code(code);
             QTest::qWait(50);
             server.answer(200, "{\"version\": \"99.1\", \"file\": \"tavlo_99.1_amd64.deb\"}");
             r.model->checkForUpdate();
             EXPECT_TRUE(QTest::qWaitFor([&] { return !r.model->updateVersion().isEmpty(); }, 10000));
         },
         true},
        {"refused-link",
         {},
         nullptr,
         [](test::ModelRig& r) {
             r.engine->code(code);
             r.model->setLinkText("tvl://10.0.0.7:5960/" + QString(32, 'c'));
             r.model->connectLink();
             r.engine->event(Event::disconnected(StreamClient::Failure::wrongKey));
             r.engine->code(code);
             r.model->editLinkText("tvl://10.0.0.7/12");
             r.model->connectLink();
         },
         true},
        {"phones", {phone(0xA1, "Pixel 9"), phone(0xB2, ""), phone(0xC3, longName)}, nullptr, nullptr, false},
        {"adding-phone",
         {phone(0xA1, "Pixel 9")},
         approval,
         [](test::ModelRig& r) {
             r.model->toggleAddingPhone();
             r.engine->code(code);
         },
         true},
        {"connecting",
         {phone(0xA1, "Pixel 9")},
         nullptr,
         [](test::ModelRig& r) { r.model->connect(r.model->phones()[0]); },
         false},
        {"live", {phone(0xA1, "Pixel 9")}, nullptr, [](test::ModelRig& r) { live(r, "Pixel 9"); }, false},
        {"live-long-name", {phone(0xA1, "")}, nullptr, [&](test::ModelRig& r) { live(r, longName); }, false},
        {"reconnecting",
         {phone(0xA1, "Pixel 9")},
         nullptr,
         [](test::ModelRig& r) {
             live(r, "Pixel 9");
             r.engine->event(Event::disconnected(StreamClient::Failure::timedOut));
         },
         false},
        {"camera-restart",
         {phone(0xA1, "Pixel 9")},
         [](test::FakeCameraSystem& s) {
             s.kernel = {false, false, false, true};
         },
         nullptr,
         false},
        {"demo-live", {}, nullptr, nullptr, false, "live"},
        {"demo-phones", {}, nullptr, nullptr, false, "phones"},
        {"demo-code", {}, nullptr, nullptr, true, "store"},
        {"camera-failed-kernel",
         {phone(0xA1, "Pixel 9")},
         [](test::FakeCameraSystem& s) {
             s.problem =
                 "The camera module cannot be built for the running kernel 6.1.0-18-amd64: its headers "
                 "are missing. Fix: sudo apt install linux-headers-6.1.0-18-amd64";
         },
         nullptr,
         false},
        {"camera-failed",
         {phone(0xA1, "Pixel 9")},
         [](test::FakeCameraSystem& s) { s.binary.reset(); },
         [](test::ModelRig& r) { r.model->disconnect(); },
         false},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        open(state);
        if (state.qr)
            expectScannableCode();
        expectNothingCut();
        expectBreaksBetweenWords();
        expectFiguresOnOneBaseline();
        screenshot(state.name);
    }
}

} // namespace
} // namespace tavlo
