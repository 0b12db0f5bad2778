#include "app/main/TavloMacApp.h"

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
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tavlo::TavloMacApp {

namespace {

constexpr const char* usage = "usage: tavlo [--headless] [--link tvl://ADDRESS:PORT/TOKEN]\n";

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
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("tavlo");
    SingleInstance instance;
    if (instance.claim(requestOf(options)) == SingleInstance::Outcome::handedOn) {
        std::fputs("tavlo: already running; the request went to it\n", stderr);
        return 0;
    }
    QuitOnSignal quit;
    auto engine = std::make_shared<DeferredEngine>(makeEngine);
    MacModel model(MacModel::Services::standard(engine));
    HeadlessPrinter printer(model);
    WebPhoneService webPhone(model, WebPhoneSettings::standard());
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
    int status = application.exec();
    engine->shutdown(); // every engine thread ends here, on the main thread, before anything else goes
    return status;
}

int runWindowed(int argc, char** argv, const Options& options, const EngineFactory& makeEngine) {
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
    return options;
}

int run(int argc, char** argv, const EngineFactory& makeEngine) {
    auto options = parse(argc, argv);
    if (!options)
        return 2;
    if (options->help) {
        std::fputs(usage, stdout);
        return 0;
    }
    return options->headless ? runHeadless(argc, argv, *options, makeEngine)
                             : runWindowed(argc, argv, *options, makeEngine);
}

} // namespace tavlo::TavloMacApp
