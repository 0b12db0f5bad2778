#include "app/main/TavloMacApp.h"

#include "app/main/HeadlessPrinter.h"
#include "app/main/QuitOnSignal.h"
#include "app/model/DeferredEngine.h"
#include "app/model/MacModel.h"
#include "app/views/MacView.h"
#include "app/views/MenuBarItem.h"
#include "app/views/MenuContent.h"
#include "app/views/Palette.h"
#include "app/views/Symbols.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tavlo::TavloMacApp {

namespace {

constexpr const char* usage = "usage: tavlo [--headless [--link tvl://ADDRESS:PORT/TOKEN]]\n";

int runHeadless(int argc, char** argv, const Options& options, const EngineFactory& makeEngine) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("tavlo");
    QuitOnSignal quit;
    auto engine = std::make_shared<DeferredEngine>(makeEngine);
    MacModel model(MacModel::Services::standard(engine));
    HeadlessPrinter printer(model);
    model.start();
    if (options.link) {
        model.setLinkText(QString::fromStdString(*options.link));
        model.connectLink();
    }
    int status = application.exec();
    engine->shutdown(); // every engine thread ends here, on the main thread, before anything else goes
    return status;
}

int runWindowed(int argc, char** argv, const EngineFactory& makeEngine) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("tavlo");
    QGuiApplication::setApplicationDisplayName("Tavlo");
    QGuiApplication::setDesktopFileName("tavlo");
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addPixmap(Symbols::appIcon(size));
    QApplication::setWindowIcon(icon);
    Palette::applyAppearance(application);
    // Closing the window leaves the application in the tray; without a tray to come back from,
    // closing the window ends it.
    QApplication::setQuitOnLastWindowClosed(!QSystemTrayIcon::isSystemTrayAvailable());

    QuitOnSignal quit;
    // The engine is made off the main thread: it reads the keychain, which may not answer.
    auto engine = std::make_shared<DeferredEngine>(makeEngine);
    MacModel model(MacModel::Services::standard(engine));
    MacView window(model);
    window.setObjectName("main");
    MenuBarItem item(model);

    auto bringForward = [&window] {
        window.show();
        window.raise();
        window.activateWindow();
    };
    QObject::connect(&item.menu(), &MenuContent::showRequested, &window, bringForward);
    QObject::connect(&item.menu(), &MenuContent::quitRequested, &application, &QCoreApplication::quit);
    QObject::connect(&window, &MacView::quitRequested, &application, &QCoreApplication::quit);

    item.show();
    window.show();
    int status = application.exec();
    engine->shutdown();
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
    if (options.link && !options.headless) {
        std::fprintf(stderr, "tavlo: --link needs --headless (in the window, paste the link)\n%s", usage);
        return std::nullopt;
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
                             : runWindowed(argc, argv, makeEngine);
}

} // namespace tavlo::TavloMacApp
