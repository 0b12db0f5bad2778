/*
 * Runs the daemons behind a throwaway Secret Service. The constructor makes a temporary directory,
 * starts the bus, reads the address the bus prints on descriptor 3, hands that to the keyring
 * daemon and polls until a default collection exists; only then does it change the process
 * environment. The process ids and the directory are the state that stop works from, both after a
 * failed start and in the destructor. Calls to the service go over short-lived connections from
 * openBus.
 */
#include "SecretServiceSession.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavlo::test {

namespace {

constexpr const char* keyringPassword = "tavlo-test-password";
// Applied to the bus and to the keyring separately, each counted from the start of its own wait.
constexpr auto startTimeout = std::chrono::seconds(10);

// Starts `argv` with the given environment, stdin from `input` (or /dev/null), fd 3 to `output` (or
// closed) and stdout/stderr to `log`. The child gets SIGTERM if this thread ends first, so a crashed
// test leaves no daemon behind.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int input, int output,
            const std::string& log) {
    // These pointers refer into args and env. They are collected before the fork because
    // allocating memory in the child is not async-signal-safe.
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Close-on-exec applies to this descriptor; the copies that dup2 makes as the child's stdout
    // and stderr do not inherit the flag and survive execve.
    int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(input >= 0 ? input : nullFd, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        if (output >= 0)
            dup2(output, 3);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and the buffered output
        // that the child inherited from the test process.
        _exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    // Checked after the descriptors are closed, so a failed fork does not leak them.
    if (pid < 0)
        throw std::runtime_error("fork failed");
    return pid;
}

// Gives the full path, which execve needs as it does not search PATH. A program that is not found
// comes back as the bare name, and unavailable recognises it by that.
std::string which(const std::string& program) {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/usr/local/bin"}) {
        std::string path = std::string(dir) + "/" + program;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return program;
}

// Stops and reaps a child, then sets the caller's id to -1. That makes a second call do nothing
// and lets startSecretService see that no daemon is held.
void end(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status;
    // Allows 100 waits of 20 ms, about two seconds, for an orderly exit before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    // Blocks until the killed child is reaped, so that no zombie remains.
    waitpid(pid, &status, 0);
    pid = -1;
}

} // namespace

std::optional<std::string> SecretServiceSession::unavailable() {
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"})
        if (which(program) == program)
            return std::string(program) + " is not installed";
    return std::nullopt;
}

SecretServiceSession& SecretServiceSession::shared() {
    // Destroyed at process exit, which runs the destructor and stops the daemons. If the
    // constructor throws, the static stays uninitialised and the next call tries again.
    static std::unique_ptr<SecretServiceSession> session = std::make_unique<SecretServiceSession>();
    return *session;
}

SecretServiceSession::SecretServiceSession(bool withKeyring) {
    char pattern[] = "/tmp/tavlo-session-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    for (const char* sub : {"run", "home", "data", "config"})
        std::filesystem::create_directory(directory_ + "/" + sub);
    // The keyring daemon gets this as XDG_RUNTIME_DIR, which is expected to be accessible to its
    // owner alone.
    std::filesystem::permissions(directory_ + "/run", std::filesystem::perms::owner_all);
    try {
        startBus();
        if (withKeyring) {
            startKeyring();
            waitForDefaultCollection();
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so whatever was already started has
        // to be ended here.
        stop();
        throw;
    }
    // Touched only once the daemons are up, so a failed start leaves the variable as it was. The
    // value is copied because setenv may invalidate the pointer.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        previousAddress_ = previous;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SecretServiceSession::~SecretServiceSession() {
    // A variable that was not set before is unset again rather than left empty.
    if (previousAddress_)
        setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_->c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    stop();
}

void SecretServiceSession::startSecretService() {
    // Tells that a daemon was started and not yet ended, not that it is serving. After a bare
    // startKeyring this returns at once, and awaitKeyring does the waiting.
    if (keyring_ > 0)
        return;
    startKeyring();
    waitForDefaultCollection();
}

void SecretServiceSession::stopSecretService() {
    end(keyring_);
}

GDBusConnection* SecretServiceSession::openBus(const std::string& address) {
    GError* error = nullptr;
    // The message bus flag makes GLib register with the bus by its Hello call; without that the
    // bus would not accept other calls on this connection.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        // Copied first, because clearing the error frees the message.
        std::string reason = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("cannot connect to the test bus: " + reason);
    }
    return bus;
}

bool SecretServiceSession::storeItem(const std::string& account, const std::vector<uint8_t>& data) {
    GDBusConnection* bus = nullptr;
    try {
        bus = openBus(address_);
    } catch (const std::runtime_error&) {
        return false;
    }
    GError* error = nullptr;
    // Returns null on failure. The error is printed and then cleared, since GLib expects an empty
    // error at the start of the next call. The floating arguments are consumed by the call.
    auto call = [&](const char* path, const char* interface, const char* method, GVariant* args,
                    const char* replyType) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method,
                                                      args, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                      5000, nullptr, &error);
        if (error)
            std::fprintf(stderr, "%s: %s\n", method, error->message);
        g_clear_error(&error);
        return reply;
    };
    bool stored = false;
    // The "plain" session: the secret travels unencrypted over this private test bus.
    GVariant* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (opened) {
        const char* session = nullptr;
        GVariant* output = nullptr;
        // The v hands over a reference that must be released, while &o only borrows the path. The
        // session pointer therefore lives inside opened, which is released after the last use of
        // it.
        g_variant_get(opened, "(v&o)", &output, &session);
        g_variant_unref(output);
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        // Service and account are the attributes by which an item is looked up, and also decide
        // which existing item is replaced.
        g_variant_builder_add(&attributes, "{ss}", "service", "com.brindle.tavlo");
        g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                              g_variant_new_string(("Tavlo " + account).c_str()));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                              g_variant_builder_end(&attributes));
        GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1);
        // The secret is made of the session path, the cipher parameters, the value and its content
        // type. The parameters are empty because a plain session does not encrypt.
        GVariant* secret = g_variant_new("(o@ay@ays)", session,
                                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1), value,
                                         "application/octet-stream");
        // The final TRUE asks the service to replace an item with equal attributes, so storing
        // twice for one account leaves one item.
        GVariant* created = call(
            "/org/freedesktop/secrets/aliases/default", "org.freedesktop.Secret.Collection", "CreateItem",
            g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&properties), secret, TRUE), "(oo)");
        if (created) {
            const char* item = nullptr;
            const char* prompt = nullptr;
            g_variant_get(created, "(&o&o)", &item, &prompt);
            // The path "/" stands for no item: the service wants a prompt answered first, and
            // nobody would answer it here, so this counts as not stored.
            stored = std::string(item) != "/";
            g_variant_unref(created);
        }
        g_variant_unref(opened);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return stored;
}

void SecretServiceSession::startBus() {
    std::string config = directory_ + "/bus.conf";
    // The temporary stream is closed at the end of this statement, so the configuration is
    // complete before the daemon reads it. The policy lets any client own any name, which the
    // keyring daemon needs to claim its own.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << directory_ << "/bus</listen>\n"
        << "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Staying in the foreground keeps the process id that spawn returned valid for end. The write
    // end of the pipe becomes descriptor 3, which matches the print-address option.
    bus_ = spawn({which("dbus-daemon"), "--config-file=" + config, "--nofork", "--print-address=3"},
                 {"PATH=/usr/bin:/bin"}, -1, pipeFds[1], directory_ + "/bus.log");
    ::close(pipeFds[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        // The short timeout brings the loop back to its deadline check even if the daemon stays
        // silent.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        // Zero is end of input: the daemon, or an execve that failed, closed the pipe without a
        // full line. It shows up at once because the parent has closed its own write end.
        if (n <= 0)
            break;
        // The address may arrive in pieces, so they are joined until a line feed appears.
        line.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    size_t newline = line.find('\n');
    if (newline == std::string::npos)
        throw std::runtime_error("dbus-daemon did not report its address");
    address_ = line.substr(0, newline);
}

void SecretServiceSession::startKeyring() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // All the directories the daemon gets lie in the session's own folder, which keeps the user's
    // real keyrings out of reach. It also lets a restarted daemon find the keyrings of the one
    // before it.
    keyring_ = spawn({which("gnome-keyring-daemon"), "--foreground", "--unlock", "--components=secrets"},
                     {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + address_,
                      "XDG_RUNTIME_DIR=" + directory_ + "/run", "HOME=" + directory_ + "/home",
                      "XDG_DATA_HOME=" + directory_ + "/data", "XDG_CONFIG_HOME=" + directory_ + "/config"},
                     pipeFds[0], -1, directory_ + "/keyring.log");
    ::close(pipeFds[0]);
    // --unlock reads the login keyring's password from standard input up to its end.
    std::string password = keyringPassword;
    // Written without a line feed, which would count as part of the password. The text is far
    // smaller than a pipe's buffer, so this does not wait for the daemon to read; closing the pipe
    // then marks the end.
    ssize_t written = ::write(pipeFds[1], password.data(), password.size());
    ::close(pipeFds[1]);
    // The process id is already stored, so a caller that handles this exception can still end the
    // daemon through stop.
    if (written != ssize_t(password.size()))
        throw std::runtime_error("could not pass the keyring password");
}

void SecretServiceSession::waitForDefaultCollection() {
    GDBusConnection* bus = openBus(address_);
    GError* error = nullptr;
    bool ready = false;
    auto deadline = std::chrono::steady_clock::now() + startTimeout;
    // The keyring is usable once the default alias names a collection (the login keyring it created).
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        // Fails until the daemon has claimed its name, which is expected here, so errors are
        // dropped and the call repeated. Without auto-start the bus does not try to launch a
        // service of its own for that name.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
        g_clear_error(&error);
        if (reply) {
            const char* path = nullptr;
            g_variant_get(reply, "(&o)", &path);
            // The path "/" means that the alias names no collection yet.
            ready = path && std::string(path) != "/";
            g_variant_unref(reply);
        }
        // A call to a name without an owner fails immediately, so without this pause the loop
        // would spin.
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Closed before the result is checked, so the exception below does not leak the connection.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!ready)
        throw std::runtime_error("gnome-keyring-daemon did not offer an unlocked login keyring");
}

// Ends the keyring while its bus still runs, and deletes the folder once neither daemon can write
// to it. It copes with a session that was only partly started, since end ignores ids that are not
// positive.
void SecretServiceSession::stop() {
    end(keyring_);
    end(bus_);
    if (!directory_.empty()) {
        // Selects the overload that reports errors instead of throwing, as this runs in the
        // destructor and while another exception is being handled.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

} // namespace tavlo::test
