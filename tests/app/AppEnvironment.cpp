// The process-wide setting of the application tests: an offscreen Qt application, private
// configuration and runtime directories (login item, settings, camera socket) and a private secret
// store, so that no test touches the desktop, the camera or the keyring of the user who runs it.
#include "SecretServiceSession.h"
#include "app/views/Palette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        unsetenv("TAVLO_DEMO");
        config_ = std::make_unique<QTemporaryDir>();
        // The offscreen screen of a common laptop (1920 x 1080), not the plugin's 800 x 600: the
        // window's height follows the screen it is on.
        QString screens = config_->filePath("screens.json");
        QFile file(screens);
        if (file.open(QIODevice::WriteOnly))
            file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1920, "height": 1080,
                           "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        file.close();
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toUtf8().constData(), 1);
        setenv("XDG_CONFIG_HOME", config_->path().toUtf8().constData(), 1);
        // No camera service of the user's is reached either: the engine's bridge looks here.
        runtime_ = std::make_unique<QTemporaryDir>();
        QFile::setPermissions(runtime_->path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv("XDG_RUNTIME_DIR", runtime_->path().toUtf8().constData(), 1);
        if (auto reason = tavlo::test::SecretServiceSession::unavailable()) {
            std::fprintf(stderr, "no secret store for the keychain checks: %s\n", reason->c_str());
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavlo-test-bus", 1);
        } else {
            tavlo::test::SecretServiceSession::shared();
        }
        application_ = std::make_unique<QApplication>(argc_, argv_);
        tavlo::Palette::applyAppearance(*application_);
    }

    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "tests_app";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<QTemporaryDir> runtime_;
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

} // namespace
