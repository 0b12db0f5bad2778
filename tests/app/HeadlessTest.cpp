/*
 * Checks what the application prints when it runs without a window, how its command line is read,
 * and how work reaches the main thread. The printer tests share one path: a ModelRig supplies a
 * model over a fake engine, camera and network, a HeadlessPrinter hands its lines to a callback
 * that collects them, and the model is then started and driven. The printer speaks on a later turn
 * of the event loop, so posted events are sent before the lines are compared. Those tests are
 * skipped without a Secret Service session; the other two need no rig.
 */
#include "ModelRig.h"
#include "app/main/HeadlessPrinter.h"
#include "app/main/TavloMacApp.h"
#include "app/model/MainQueue.h"
#include "app/views/MacView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

namespace tavlo {
namespace {

using test::foundPhone;
using test::phone;
using Event = StreamClient::Event;
using Lines = std::vector<std::string>;

TEST(HeadlessPrinter, TheCameraLineSaysWhereApplicationsFindTheCamera) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    test::ModelRig rig;
    // Set before the model starts, so the first camera line already knows both places. The device
    // path is printed as it is, while the PipeWire node appears under its readable name.
    rig.camera->where = {"/dev/video10", "tavlo_phone_webcam"};
    Lines lines;
    HeadlessPrinter printer(*rig.model, [&](const QString& line) { lines.push_back(line.toStdString()); });
    rig.startWith({});
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(lines, Lines{"camera: Applications find it as /dev/video10 and as \u201CPhone Webcam\u201D in "
                           "PipeWire."});
}

// Each state of the camera as a sentence a person reads, in the window's words.
TEST(HeadlessPrinter, TheCameraLineSaysEachStateInTheWindowsWords) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    using Loopback = CameraSystem::Loopback;
    // The trailing space joins this sentence to the module's text that follows it on the same
    // line.
    const std::string pipewire = "Applications find it as \u201CPhone Webcam\u201D in PipeWire. ";
    struct Case {
        const char* name;
        Loopback kernel;
        CameraSystem::Outputs where;
        std::string line;
    };
    // The four flags are, in order: our device is there, the module is loaded, it exists for the
    // running kernel, it exists for another one.
    const Case cases[] = {
        {"set up", {true, true, true, false}, {"/dev/video10", ""}, "Applications find it as /dev/video10."},
        {"module to load", {false, false, true, false}, {}, MacView::approvalText},
        {"module to load, the PipeWire camera serving",
         {false, false, true, false},
         {"", "tavlo_phone_webcam"},
         pipewire + MacView::approvalText},
        {"module for another kernel", {false, false, false, true}, {}, MacView::restartText},
        {"no module", {false, false, false, false}, {}, std::string(CameraInstaller::packageText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, because the printer reports changes and an earlier case's
        // state would alter what counts as one.
        test::ModelRig rig;
        rig.camera->kernel = c.kernel;
        rig.camera->where = c.where;
        Lines lines;
        HeadlessPrinter printer(*rig.model,
                                [&](const QString& line) { lines.push_back(line.toStdString()); });
        rig.startWith({});
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(lines, Lines{"camera: " + c.line});
    }
}

TEST(HeadlessPrinter, PrintsEachChangeAUserWouldSee) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    test::ModelRig rig;
    Lines lines;
    HeadlessPrinter printer(*rig.model, [&](const QString& line) { lines.push_back(line.toStdString()); });
    rig.startWith({});
    QCoreApplication::sendPostedEvents();
    // No output is named here, so the line only says that the camera is set up. Clearing the list
    // afterwards leaves the later comparison with the changes alone.
    EXPECT_EQ(lines, Lines{"camera: \"Phone Webcam\" is set up."});
    lines.clear();

    // Each report, then the printer's turn of the event loop.
    auto step = [](auto&& report) {
        report();
        QCoreApplication::sendPostedEvents();
    };
    step([&] { rig.engine->code("tvl-pair://1/0123456789abcdef/0123456789abcdef0123456789abcdef"); });
    step([&] {
        rig.model->setLinkText("tvl://127.0.0.1:5960/" + QString(32, 'c'));
        rig.model->connectLink();
    });
    // Streaming already brings health 1 with zero figures. The health event after it keeps that
    // health, so it adds only a figures line, with 8.44 shown as 8.4 and 29.6 as 30.
    for (const Event& event :
         {Event::connecting(), Event::authenticated(), Event::waitingForVideo(),
          Event::streaming(1920, 1080, 30, 0), Event::health(1, HealthReason::none, 8.44, 29.6)})
        step([&] { rig.engine->event(event); });
    // Once the phone tells its share of the delay, the figures carry the sum.
    Event timing = Event::timing(41.2, 6.3);
    timing.computerMs = 9.1;
    // The sum of the three shares: 41.2 + 6.3 + 9.1 = 56.6, printed as 57 ms.
    timing.delayMs = 56.6;
    step([&] { rig.engine->event(timing); });
    step([&] { rig.engine->found(foundPhone(0xCC, 0, "Pixel 9")); });
    step([&] { rig.engine->event(Event::disconnected(StreamClient::Failure::closed)); });
    // The whole list is compared, so a repeated line fails as surely as a missing one. Lines of
    // the same turn keep a fixed order, with the connection first, then the message, then health
    // and figures.
    EXPECT_EQ(lines, (Lines{
                         "code: tvl-pair://1/0123456789abcdef/0123456789abcdef0123456789abcdef",
                         "connecting: yes",
                         "message: Phone authenticated. Waiting for its camera.",
                         "message: Waiting for video.",
                         "connecting: no",
                         "live: yes",
                         "message: ",
                         "health: 1 Connection is healthy",
                         "figures: 0.0 Mbps, 0 of 30 fps, 1920 \u00D7 1080",
                         "figures: 8.4 Mbps, 30 of 30 fps, 1920 \u00D7 1080",
                         "figures: 8.4 Mbps, 30 of 30 fps, 1920 \u00D7 1080, delay 57 ms",
                         "phone: Pixel 9",
                         "connecting: yes",
                         "live: no",
                         "message: The phone closed the connection.",
                         "health: 0",
                     }));
}

TEST(HeadlessPrinter, SaysSoWhenNoNetworkCanReachAPhone) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    test::ModelRig rig;
    rig.networkAllowed = false; // only loopback: nothing to pair on
    Lines lines;
    HeadlessPrinter printer(*rig.model, [&](const QString& line) { lines.push_back(line.toStdString()); });
    rig.startWith({});
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(lines, (Lines{"camera: \"Phone Webcam\" is set up.",
                            std::string("network: ") + MacView::localNetworkText}));
    lines.clear();
    // Allowing the network prints nothing by itself; starting the browser again makes the model
    // look. The camera has not changed, so its line is not repeated.
    rig.networkAllowed = true;
    rig.model->startBrowser();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(lines, Lines{"network: usable"});
}

TEST(TavloMacApp, CommandLines) {
    struct Case {
        std::vector<const char*> arguments;
        bool valid;
        bool headless;
        const char* link;
    };
    // An option can depend on another: --remember is valid only beside --headless, and --check
    // only without it. Qt's own -platform passes, while an unknown option or a --link without its
    // value is refused.
    const Case cases[] = {
        {{}, true, false, nullptr},
        {{"--headless"}, true, true, nullptr},
        {{"--headless", "--link", "tvl://1.2.3.4:5/x"}, true, true, "tvl://1.2.3.4:5/x"},
        {{"--link=tvl://1.2.3.4:5/x", "--headless"}, true, true, "tvl://1.2.3.4:5/x"},
        {{"-platform", "offscreen"}, true, false, nullptr},
        {{"--link", "tvl://1.2.3.4:5/x"},
         true,
         false,
         "tvl://1.2.3.4:5/x"}, // for the window, or the one running
        {{"--headless", "--link"}, false, false, nullptr},
        {{"--bogus"}, false, false, nullptr},
        {{"--headless", "--remember"}, true, true, nullptr},
        {{"--remember"}, false, false, nullptr},
        {{"--check"}, true, false, nullptr},
        {{"--check", "--headless"}, false, false, nullptr},
    };
    for (const Case& c : cases) {
        // Built like the argv of main: program name first, a null pointer last. The count leaves
        // the null out, so "--headless --link" gives four entries and a count of 3.
        std::vector<char*> argv{const_cast<char*>("tavlo")};
        for (const char* argument : c.arguments)
            argv.push_back(const_cast<char*>(argument));
        argv.push_back(nullptr);
        auto options = TavloMacApp::parse(int(argv.size() - 1), argv.data());
        ASSERT_EQ(options.has_value(), c.valid) << (c.arguments.empty() ? "" : c.arguments[0]);
        if (!options)
            continue;
        EXPECT_EQ(options->headless, c.headless);
        EXPECT_EQ(options->link.has_value(), c.link != nullptr);
        if (c.link) {
            EXPECT_EQ(*options->link, c.link);
        }
    }
}

TEST(MainQueue, WorkPostedAfterCloseOrFromAGoneQueueIsDropped) {
    QObject context;
    auto queue = std::make_shared<MainQueue>(&context);
    std::weak_ptr<MainQueue> weak = queue;
    int runs = 0;
    // Joining first means the post is complete when runs is checked, so 0 shows that the work was
    // queued and not run on the posting thread. The counter can be a plain int because only this
    // thread raises it.
    std::thread([&] { MainQueue::post(weak, [&] { ++runs; }); }).join();
    EXPECT_EQ(runs, 0) << "runs later, on the context's thread";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(runs, 1);

    // Two ways to be too late: the first post finds a queue that exists but is closed, the second
    // a weak pointer whose queue is gone. Neither may run, so the count stays at 1.
    queue->close();
    std::thread([&] { MainQueue::post(weak, [&] { ++runs; }); }).join();
    queue.reset();
    std::thread([&] { MainQueue::post(weak, [&] { ++runs; }); }).join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace tavlo
