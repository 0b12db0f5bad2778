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
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        config_ = std::make_unique<QTemporaryDir>();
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
