#include "app/main/TavloMacApp.h"

#include "TavloCore/pairing/ManualLink.h"
#include "app/check/CheckCommand.h"
#include "app/main/HeadlessPrinter.h"
#include "app/main/QuitOnSignal.h"
#include "app/main/SingleInstance.h"
#include "app/model/CameraPreview.h"
#include "app/model/DeferredEngine.h"
#include "app/model/MacModel.h"
#include "app/views/MacView.h"
#include "app/views/MenuBarItem.h"
#include "app/views/MenuContent.h"
#include "app/views/Palette.h"
#include "app/views/Symbols.h"
#include "app/views/WebPhoneCard.h"
#include "app/webphone/WebPhoneService.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tavlo::TavloMacApp {

namespace {

constexpr const char* usage = "usage: tavlo [--headless] [--link tvl://ADDRESS:PORT/TOKEN] [--remember] "
                              "| --check | --help\n";

// Every line of a headless run starts with the local time, so a log shows how long each step took.
void printStamped(const QString& line) {
    QString stamped = QTime::currentTime().toString("HH:mm:ss.zzz") + ' ' + line + '\n';
    std::fputs(stamped.toUtf8().constData(), stdout);
    // Each line goes out at once, also into a pipe, so a reader sees the state as it changes.
    std::fflush(stdout);
}

// Qt stops the process when it cannot reach a display; say what to do instead, before it tries.
bool displayAvailable(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("-platform"))
            return true;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// Pastes a link into the model and connects, as the window's field does.
void connectLink(MacModel& model, const QString& link) {
    model.setLinkText(link);
    model.connectLink();
}

SingleInstance::Request requestOf(const Options& options) {
    SingleInstance::Request request;
    if (options.link)
        request.link = QString::fromStdString(*options.link);
    return request;
}

int runHeadless(int argc, char** argv, const Options& options, const EngineFactory& makeEngine) {
    if (options.link && !ManualLink::parse(*options.link)) {
        std::fprintf(stderr, "tavlo: %s is not a connection link. %s\n", options.link->c_str(),
                     MacModel::invalidLinkText);
        return 2;
    }
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("tavlo");
    SingleInstance instance;
    if (instance.claim(requestOf(options)) == SingleInstance::Outcome::handedOn) {
        std::fputs("tavlo: already running; the request went to it\n", stderr);
        return 0;
    }
    QuitOnSignal quit;
    auto engine = std::make_shared<DeferredEngine>(makeEngine);
    MacModel::Services services = MacModel::Services::standard(engine);
    services.savesPhones = options.remember;
    MacModel model(std::move(services));
    HeadlessPrinter printer(model, printStamped);
    WebPhoneService webPhone(model, WebPhoneSettings::standard());
    int status = 0;
    if (options.link) {
        // A script that names one phone must learn when that phone cannot be had.
        QObject::connect(&model, &MacModel::messageChanged, &application, [&] {
            const Notice notice = model.notice();
            if (notice == Notice::linkRefused || notice == Notice::phoneRefused ||
                notice == Notice::linkLost) {
                std::fprintf(stderr, "tavlo: %s\n", model.message().toUtf8().constData());
                status = 1;
                QCoreApplication::exit(1);
            }
        });
    }
    // Without a window there is no moment of coming back to the application: look for a network again
    // every few seconds while none is usable.
    QTimer network;
    QObject::connect(&network, &QTimer::timeout, &model, [&model] {
        if (model.localNetworkDenied())
            model.startBrowser();
    });
    network.start(5000);
    QObject::connect(&instance, &SingleInstance::requested, &model,
                     [&model](const SingleInstance::Request& request) {
                         if (request.link)
                             connectLink(model, *request.link);
                     });
    model.start();
    webPhone.start();
    printer.watch(webPhone);
    if (options.link)
        connectLink(model, QString::fromStdString(*options.link));
    int code = application.exec();
    engine->shutdown(); // every engine thread ends here, on the main thread, before anything else goes
    return status ? status : code;
}

int runWindowed(int argc, char** argv, const Options& options, const EngineFactory& makeEngine) {
    if (!displayAvailable(argc, argv)) {
        std::fputs("tavlo: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                   "Run tavlo --headless to use Tavlo without a window, or tavlo --check to check the "
                   "camera.\n",
                   stderr);
        return 1;
    }
    QApplication application(argc, argv);
    SingleInstance instance;
    if (instance.claim(requestOf(options)) == SingleInstance::Outcome::handedOn)
        return 0;
    QApplication::setApplicationName("tavlo");
    QGuiApplication::setApplicationDisplayName("Tavlo");
    QGuiApplication::setDesktopFileName("tavlo");
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addPixmap(Symbols::appIcon(size));
    QApplication::setWindowIcon(icon);
    Palette::applyAppearance(application);
    // Closing the window leaves the application in the tray; without a tray to come back from,
    // closing the window ends it, after asking while the camera is in use.
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    QApplication::setQuitOnLastWindowClosed(!tray);

    QuitOnSignal quit;
    // The engine is made off the main thread: it reads the keychain, which may not answer.
    auto engine = std::make_shared<DeferredEngine>(makeEngine);
    MacModel model(MacModel::Services::standard(engine));
    CameraPreview preview; // before the window, which refers to it to its end
    MacView window(model);
    window.setObjectName("main");
    window.setAsksBeforeClosing(!tray);
    window.setPreview(&preview);
    MenuBarItem item(model);
    WebPhoneService webPhone(model, WebPhoneSettings::standard());
    auto* webPhoneCard = new WebPhoneCard;
    window.addSection(webPhoneCard);
    QObject::connect(&webPhone, &WebPhoneService::linkChanged, webPhoneCard,
                     [&] { webPhoneCard->setCode(webPhone.link(), webPhone.qrImage()); });

    auto bringForward = [&window] {
        // A minimized window stays iconic through show() and raise(): it leaves that state first.
        if (window.isMinimized())
            window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.activateWindow();
    };
    QObject::connect(&item.menu(), &MenuContent::showRequested, &window, bringForward);
    QObject::connect(&item.menu(), &MenuContent::quitRequested, &application, &QCoreApplication::quit);
    QObject::connect(&window, &MacView::quitRequested, &application, &QCoreApplication::quit);

    QObject::connect(&instance, &SingleInstance::requested, &window,
                     [&model, bringForward](const SingleInstance::Request& request) {
                         bringForward();
                         if (request.link)
                             connectLink(model, *request.link);
                     });

    item.show();
    window.show();
    // The model starts when the window is first shown; the gateway after it, so saved phones are known.
    webPhone.start();
    if (options.link)
        connectLink(model, QString::fromStdString(*options.link));
    int status = application.exec();
    engine->shutdown(); // every engine thread ends here, on the main thread, before anything else goes
    return status;
}

} // namespace

const char* const helpText =
    "usage: tavlo [--link tvl://ADDRESS:PORT/TOKEN]   the window and the tray item\n"
    "       tavlo --headless [--link tvl://ADDRESS:PORT/TOKEN] [--remember]\n"
    "       tavlo --check\n"
    "\n"
    "Tavlo receives a phone's camera over the local network and shows it to every video application\n"
    "as the camera \"Phone Webcam\". The phone side is tavlo-phone on a Linux device, or a phone's\n"
    "browser through the web phone.\n"
    "\n"
    "  --headless     no window: pairs, connects and streams, printing one time-stamped line per change\n"
    "                 (code:, camera:, phone:, connecting:, live:, message:, health:, figures:, network:).\n"
    "                 Without --link it shows a pairing code (code: tvl-pair://...) and watches the\n"
    "                 saved phones.\n"
    "  --link LINK    connect to the phone whose connection link this is (tvl://...). With --headless:\n"
    "                 exits 2 at once when LINK is not a connection link, 1 when the phone refuses the\n"
    "                 key or cannot be reached for 12 seconds.\n"
    "  --remember     save the phones of this run in the keychain (a headless run saves nothing\n"
    "                 otherwise).\n"
    "  --check        check each step from the v4l2loopback module to the camera service, say what is\n"
    "                 wrong and the command that fixes it. Exits 0 only when video applications can see\n"
    "                 \"Phone Webcam\".\n"
    "  --help         this text.\n"
    "One Tavlo runs per user: a second start shows the running one's window and hands it its link.\n"
    "\n"
    "Examples:\n"
    "  tavlo --check\n"
    "  tavlo --headless --link tvl://192.168.1.20:5960/0123456789abcdef0123456789abcdef\n"
    "  tavlo --headless --remember          pair by code once, then find that phone again later\n"
    "\n"
    "The phone listens on TCP 5960 (video) and UDP 5961 (discovery). See tavlo(1).\n";

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--link" && i + 1 < argc) {
            options.link = argv[++i];
        } else if (argument.starts_with("--link=")) {
            options.link = std::string(argument.substr(7));
        } else if (argument == "--remember") {
            options.remember = true;
        } else if (argument == "--check") {
            options.check = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument.starts_with("-platform") || argument.starts_with("-style") ||
                   argument.starts_with("-display")) {
            // Qt's own options, which the application object takes.
            if (argument.find('=') == std::string_view::npos && i + 1 < argc)
                ++i;
        } else {
            std::fprintf(stderr, "tavlo: unknown argument %s\n%s", argv[i], usage);
            return std::nullopt;
        }
    }
    if (options.remember && !options.headless) {
        std::fprintf(stderr, "tavlo: --remember needs --headless (the window always saves its phones)\n%s",
                     usage);
        return std::nullopt;
    }
    if (options.check && (options.headless || options.link)) {
        std::fprintf(stderr, "tavlo: --check runs on its own\n%s", usage);
        return std::nullopt;
    }
    return options;
}

int run(int argc, char** argv, const EngineFactory& makeEngine) {
    auto options = parse(argc, argv);
    if (!options)
        return 2;
    if (options->help) {
        std::fputs(helpText, stdout);
        return 0;
    }
    if (options->check)
        return CheckCommand::run();
    return options->headless ? runHeadless(argc, argv, *options, makeEngine)
                             : runWindowed(argc, argv, *options, makeEngine);
}

} // namespace tavlo::TavloMacApp
