// The session secret store: its failure texts, and the commands against a real GNOME Keyring
// daemon on a private D-Bus session bus (never the user's own keyring).
#include "secret_store/keyring.h"
#include "secret_store/secret_service_keyring.h"
#include "secret_store/secret_store.h"
#include "shell/commands.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessel::secret_store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kNoAccess = "Couldn't access platform secure storage: ";

// ---- the platform-neutral rules ---------------------------------------------------------

TEST(SecretStoreRules, FailureTextsByStepAndCondition) {
  struct Case {
    Step step;
    LayerError error;
    const char* text;
  };
  const Case cases[] = {
      {Step::Read, {Condition::NoStorageAccess, "The default collection is locked"},
       "keychain_read: Couldn't access platform secure storage: The default collection is locked"},
      {Step::Write, {Condition::NoStorageAccess, "x"}, "keychain_write: Couldn't access platform secure storage: x"},
      {Step::Delete, {Condition::PlatformFailure, "Bad"}, "keychain_delete: Platform secure storage failure: Bad"},
      {Step::Read, {Condition::BadEncoding, "ignored"}, "keychain_read: Data is not UTF-8 encoded"},
      {Step::Read, {Condition::NoEntry, "ignored"}, "keychain_read: No matching entry found in secure storage"},
      {Step::Open, {Condition::InvalidAttribute, invalid_attribute_text("service")},
       "keychain_open: Attribute 'service' is invalid: it must not be empty"},
      {Step::Write, {Condition::PlatformFailure, ""}, "keychain_write: Platform secure storage failure: "},
  };
  for (const auto& c : cases) EXPECT_EQ(step_failure(c.step, c.error), c.text) << c.text;
  EXPECT_EQ(empty_value_failure(), "keychain_write: empty value");
}

TEST(SecretStoreRules, PlatformErrorsMapToConditions) {
  struct Status {
    std::int32_t status;
    Condition condition;
  };
  const Status statuses[] = {
      {-25300, Condition::NoEntry},          {-25291, Condition::NoStorageAccess},
      {-25292, Condition::NoStorageAccess},  {-25294, Condition::NoStorageAccess},
      {-25295, Condition::NoStorageAccess},  {-25293, Condition::PlatformFailure},
      {-25299, Condition::PlatformFailure},  {-128, Condition::PlatformFailure},
      {-25308, Condition::PlatformFailure},
  };
  for (const auto& s : statuses) EXPECT_EQ(keychain_status_condition(s.status), s.condition) << s.status;

  struct Name {
    const char* name;
    Condition condition;
  };
  const Name names[] = {
      {"org.freedesktop.DBus.Error.ServiceUnknown", Condition::NoStorageAccess},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", Condition::NoStorageAccess},
      {"org.freedesktop.DBus.Error.NoReply", Condition::NoStorageAccess},
      {"org.freedesktop.DBus.Error.Disconnected", Condition::NoStorageAccess},
      {"org.freedesktop.DBus.Error.Spawn.ChildExited", Condition::NoStorageAccess},
      {"org.freedesktop.Secret.Error.IsLocked", Condition::NoStorageAccess},
      {"org.freedesktop.Secret.Error.NoSuchObject", Condition::PlatformFailure},
      {"org.freedesktop.DBus.Error.UnknownMethod", Condition::PlatformFailure},
      {"org.freedesktop.DBus.Error.InvalidArgs", Condition::PlatformFailure},
      {"org.freedesktop.DBus.Error.ServiceUnknownX", Condition::PlatformFailure},
      {"", Condition::PlatformFailure},
  };
  for (const auto& n : names) EXPECT_EQ(secret_service_condition(n.name), n.condition) << n.name;
}


// ---- a private session bus with GNOME Keyring --------------------------------------------

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output, when captured
};

// Starts `argv` (looked up on PATH) with exactly `env`; writes `input` to its standard input
// and closes it. The child is sent SIGTERM if this process dies first, so no daemon outlives
// a test run that is killed.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& input = {}, bool capture = false) {
  int in_pipe[2], out_pipe[2] = {-1, -1};
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (capture && pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const char* err_path = std::getenv("TESSEL_TEST_STDERR");  // keep the daemons' messages
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  std::string path_var;
  for (const auto& s : env)
    if (s.rfind("PATH=", 0) == 0) path_var = s.substr(5);
  // Resolve the program before forking: only async-signal-safe calls happen in the child.
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    for (const auto& dir : split_list(path_var, ':')) {
      if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
        program = dir + "/" + program;
        break;
      }
    }
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(in_pipe[0], 0);
    if (capture) dup2(out_pipe[1], 1);
    else {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
    }
    const int err_fd = err_path ? open(err_path, O_WRONLY | O_APPEND | O_CREAT, 0600) : open("/dev/null", O_WRONLY);
    dup2(err_fd, 2);
    execve(program.c_str(), a.data(), e.data());
    _exit(127);
  }
  close(in_pipe[0]);
  if (capture) close(out_pipe[1]);
  if (!input.empty()) {
    [[maybe_unused]] auto n = write(in_pipe[1], input.data(), input.size());
  }
  close(in_pipe[1]);
  return Child{pid, out_pipe[0]};
}

// Reads the child's output until it ends or `limit` passes.
std::string read_all(int fd, std::chrono::milliseconds limit, bool first_line_only = false) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (first_line_only && out.find('\n') != std::string::npos) break;
  }
  return out;
}

void stop(Child& c) {
  if (c.pid > 0) {
    kill(c.pid, SIGTERM);
    waitpid(c.pid, nullptr, 0);
    c.pid = -1;
  }
  if (c.out >= 0) close(c.out);
  c.out = -1;
}

// A dbus-daemon of its own (nothing activatable on it) in a fresh folder, optionally with a
// gnome-keyring-daemon whose login keyring is created and unlocked with a test password. The
// process's DBUS_SESSION_BUS_ADDRESS points at it while it lives.
class PrivateBus {
 public:
  enum class Keyring { None, Unlocked, WithoutLoginKeyring };

  explicit PrivateBus(Keyring keyring = Keyring::Unlocked) {
    try {
      start(keyring);
    } catch (...) {
      shut_down();
      throw;
    }
  }

  ~PrivateBus() { shut_down(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

 private:
  void start(Keyring keyring) {
    char tmpl[] = "/tmp/tessel-secret-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    for (const char* sub : {"home", "data", "config", "cache", "run"}) fs::create_directory(dir_ / sub);
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    bus_ = spawn({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                  "--print-address=1"},
                 base_env(), {}, true);
    address_ = read_all(bus_.out, 20s, true);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");

    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (old != nullptr) old_address_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    env_set_ = true;
    if (keyring != Keyring::None) start_keyring(keyring == Keyring::Unlocked);
  }

  void shut_down() {
    stop(prompter_);
    stop(display_);
    stop(keyring_);
    stop(bus_);
    if (env_set_) {
      if (old_address_) setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
      else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

 public:
  // The environment of a process on this bus: a fresh home, no display.
  std::vector<std::string> env() const {
    auto e = base_env();
    e.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    return e;
  }

  // Starts the keyring daemon; with `unlock`, the login keyring (the default collection) is
  // created on first start and unlocked with the test password on every start.
  void start_keyring(bool unlock) {
    std::vector<std::string> argv{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
    if (unlock) argv.push_back("--unlock");
    keyring_ = spawn(argv, env(), unlock ? "test-password" : "");
    // Ready when the service answers for its default collection.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto alias = call_service("ReadAlias", g_variant_new("(s)", "default"));
      if (alias) {
        const gchar* path = nullptr;
        g_variant_get(alias, "(&o)", &path);
        const bool has_default = std::string(path) != "/";
        g_variant_unref(alias);
        if (has_default || !unlock) return;
      }
      std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("gnome-keyring-daemon did not come up");
  }

  void restart_keyring() {
    stop(keyring_);
    start_keyring(true);
  }

  // Locks the default collection through the service, as the desktop does on idle.
  void lock_default_collection() {
    GVariant* alias = call_service("ReadAlias", g_variant_new("(s)", "default"));
    ASSERT_NE(alias, nullptr);
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    const gchar* paths[] = {path};
    GVariant* r = call_service("Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
    g_variant_unref(alias);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }

  // The desktop's prompter on a virtual display: its unlock dialog is shown and nobody answers.
  void start_unwatched_prompter() {
    display_ = spawn({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, base_env(), {},
                     true);
    std::string number = read_all(display_.out, 20s, true);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) throw std::runtime_error("Xvfb gave no display");
    auto e = env();
    e.push_back("DISPLAY=:" + number);
    e.push_back("GSETTINGS_BACKEND=memory");
    e.push_back("NO_AT_BRIDGE=1");
    prompter_ = spawn({"/usr/libexec/gcr-prompter"}, e);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      GVariant* r = call_bus("NameHasOwner", g_variant_new("(s)", "org.gnome.keyring.SystemPrompter"));
      gboolean owned = FALSE;
      if (r) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
      }
      if (owned) return;
      std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("the prompter did not come up");
  }

  // How many items of the session's service and account the default collection holds.
  int count_items(const std::string& service) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&b, "{ss}", "service", service.c_str());
    g_variant_builder_add(&b, "{ss}", "account", kAccount);
    GVariant* r = call_service("SearchItems", g_variant_new("(a{ss})", &b));
    if (r == nullptr) return -1;
    GVariant* unlocked = g_variant_get_child_value(r, 0);
    GVariant* locked = g_variant_get_child_value(r, 1);
    const int n = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(r);
    return n;
  }

  const std::string& address() const { return address_; }

 private:
  std::vector<std::string> base_env() const {
    std::vector<std::string> e{
        "HOME=" + (dir_ / "home").string(),           "XDG_DATA_HOME=" + (dir_ / "data").string(),
        "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),  "LANG=C.UTF-8",
    };
    if (const char* p = std::getenv("PATH")) e.push_back(std::string("PATH=") + p);
    // A sanitizer build's children (tessel-cli) read their options and suppressions from here.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = std::getenv(name)) e.push_back(std::string(name) + "=" + v);
    return e;
  }

  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (c == nullptr) {
      g_variant_unref(g_variant_ref_sink(args));
      g_error_free(err);
      return nullptr;
    }
    GVariant* r = g_dbus_connection_call_sync(c, dest, path, iface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &err);
    if (err) g_error_free(err);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return r;
  }
  GVariant* call_service(const char* method, GVariant* args) {
    return call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", method,
                args);
  }
  GVariant* call_bus(const char* method, GVariant* args) {
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args);
  }

  fs::path dir_;
  std::string address_;
  std::optional<std::string> old_address_;
  bool env_set_ = false;
  Child bus_, keyring_, prompter_, display_;
};

// The commands through the application's own table and registered keyring adapter.
struct SecretCommands {
  CommandHost host;

  explicit SecretCommands(std::optional<std::chrono::milliseconds> answer_wait = std::nullopt)
      : host([&] {
          Config c = config_from_build();
          if (answer_wait) c.keyring_answer_wait = *answer_wait;
          return c;
        }()) {}

  // Starts the command as the page does (on the calling thread) and hands its answer over.
  std::future<Answer> start(std::string_view name, const json& args = json::object()) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    host.table().invoke(name, args, [p](Answer a) { p->set_value(std::move(a)); });
    return f;
  }
  Answer call(std::string_view name, const json& args = json::object()) {
    auto f = start(name, args);
    if (f.wait_for(120s) != std::future_status::ready) throw std::runtime_error("the command did not answer");
    return f.get();
  }
  Answer get() { return call("session_secret_get"); }
  Answer set(const std::string& v) { return call("session_secret_set", {{"value", v}}); }
  Answer del() { return call("session_secret_delete"); }
};

std::string failure_of(const Answer& a) { return a.is_ok() ? "<ok: " + a.value().dump() + ">" : a.error(); }

// One line of tessel-cli output, parsed; the process is ended if it hangs.
json cli(const PrivateBus& bus, const std::string& command, const json& args = json::object()) {
  Child c = spawn({TESSEL_CLI_PATH, "invoke", command, args.dump()}, bus.env(), {}, true);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const std::string out = read_all(c.out, 60s);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(c.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (done == 0) {
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
    close(c.out);
    ADD_FAILURE() << "tessel-cli invoke " << command << " did not finish";
    return json();
  }
  close(c.out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  json line = json::parse(out, nullptr, false);
  EXPECT_FALSE(line.is_discarded()) << out;
  return line;
}

// ---- against the real keyring ------------------------------------------------------------

TEST(SecretStoreKeyring, ValuesComeBackByteForByte) {
  PrivateBus bus;
  SecretCommands s;
  const std::string values[] = {
      "세션 토큰 — 한국어",
      "🙂👩‍💻🇰🇷",
      " ",
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxIn0.c2ln",
      std::string("nul\0inside", 10),
      "line\nbreak\ttab \"quote\" \\ back",
      std::string(16 * 1024, 'x'),
  };
  for (const auto& v : values) {
    ASSERT_TRUE(s.set(v).is_ok()) << failure_of(s.set(v));
    const Answer got = s.get();
    ASSERT_TRUE(got.is_ok()) << failure_of(got);
    EXPECT_EQ(got.value(), json(v)) << testing::PrintToString(v);
  }
  EXPECT_EQ(bus.count_items(s.host.config().bundle_id), 1);
}

TEST(SecretStoreKeyring, OneSlotReplacedDeletedAndEmptyValueRefused) {
  PrivateBus bus;
  SecretCommands s;
  // Nothing stored: null, and deleting nothing succeeds.
  EXPECT_EQ(s.get().value(), json(nullptr));
  EXPECT_EQ(s.del().value(), json(nullptr));

  ASSERT_TRUE(s.set("A").is_ok());
  ASSERT_TRUE(s.set("B").is_ok());
  EXPECT_EQ(s.get().value(), "B");
  EXPECT_EQ(bus.count_items(s.host.config().bundle_id), 1);

  // The empty text is refused and leaves the stored item as it was.
  const Answer empty = s.set("");
  ASSERT_FALSE(empty.is_ok());
  EXPECT_EQ(empty.error(), "keychain_write: empty value");
  EXPECT_EQ(s.get().value(), "B");

  EXPECT_EQ(s.del().value(), json(nullptr));
  EXPECT_EQ(s.get().value(), json(nullptr));
  EXPECT_EQ(bus.count_items(s.host.config().bundle_id), 0);
  EXPECT_EQ(s.del().value(), json(nullptr));

  // The item outlives the keyring daemon: a restarted daemon still holds it.
  ASSERT_TRUE(s.set("kept").is_ok());
  bus.restart_keyring();
  EXPECT_EQ(s.get().value(), "kept");
}

TEST(SecretStoreKeyring, StoredDataThatIsNotUtf8IsAnError) {
  PrivateBus bus;
  SecretCommands s;
  // Another program wrote bytes that are not text under the same names.
  auto keyring = make_secret_service_keyring();
  ASSERT_FALSE(keyring->write(session_item(s.host.config()), "\xFF\xFEjwt"));
  const Answer got = s.get();
  ASSERT_FALSE(got.is_ok());
  EXPECT_EQ(got.error(), "keychain_read: Data is not UTF-8 encoded");
}

TEST(SecretStoreKeyring, LockedCollectionIsAnAccessFailureNotAnEmptyStore) {
  PrivateBus bus;
  SecretCommands s;
  ASSERT_TRUE(s.set("before-lock").is_ok());
  bus.lock_default_collection();
  // No prompter can be reached on this bus, so the unlock request fails at once.
  const struct {
    Answer answer;
    const char* prefix;
  } cases[] = {
      {s.get(), "keychain_read: "},
      {s.set("during-lock"), "keychain_write: "},
      {s.del(), "keychain_delete: "},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.answer.is_ok()) << c.prefix << " answered " << c.answer.value().dump();
    EXPECT_EQ(c.answer.error().rfind(std::string(c.prefix) + kNoAccess, 0), 0u) << c.answer.error();
  }
  // The page reads the same through tessel-cli.
  const json line = cli(bus, "session_secret_get");
  EXPECT_EQ(line.value("ok", true), false) << line.dump();
  EXPECT_EQ(line.value("error", "").rfind(std::string("keychain_read: ") + kNoAccess, 0), 0u) << line.dump();

  // Unlocked again (the daemon restarts with the password): the failed write and delete
  // left the item as it was.
  bus.restart_keyring();
  EXPECT_EQ(s.get().value(), "before-lock");
}

TEST(SecretStoreKeyring, UnlockPromptNobodyAnswersIsAnAccessFailure) {
  // The real prompter shows its dialog on a virtual display and nobody answers it. The call
  // must come back (the prompt is dismissed after the adapter's wait) with an access failure,
  // never with "nothing stored". (GNOME Keyring 42 may also abort while it prompts; the
  // answer is the same access failure then.)
  PrivateBus bus;
  SecretCommands s;
  ASSERT_TRUE(s.set("secret").is_ok());
  bus.start_unwatched_prompter();
  bus.lock_default_collection();
  auto keyring = make_secret_service_keyring({.unlock_wait = 1s});
  const auto read = keyring->read(session_item(s.host.config()));
  ASSERT_TRUE(std::holds_alternative<LayerError>(read)) << "read answered data while locked";
  const LayerError& e = std::get<LayerError>(read);
  EXPECT_EQ(e.condition, Condition::NoStorageAccess) << e.message;
  EXPECT_FALSE(e.message.empty());
}

TEST(SecretStoreKeyring, NoSecretServiceOrNoDefaultCollection) {
  {
    PrivateBus bus(PrivateBus::Keyring::None);
    SecretCommands s;
    const struct {
      Answer answer;
      const char* prefix;
    } cases[] = {
        {s.get(), "keychain_read: "},
        {s.set("x"), "keychain_write: "},
        {s.del(), "keychain_delete: "},
    };
    for (const auto& c : cases) {
      ASSERT_FALSE(c.answer.is_ok()) << c.prefix;
      EXPECT_EQ(c.answer.error().rfind(std::string(c.prefix) + kNoAccess, 0), 0u) << c.answer.error();
      // The system's own message follows the prefix.
      EXPECT_GT(c.answer.error().size(), std::string(c.prefix).size() + std::string(kNoAccess).size());
    }
    const json line = cli(bus, "session_secret_set", {{"value", "x"}});
    EXPECT_EQ(line.value("error", "").rfind(std::string("keychain_write: ") + kNoAccess, 0), 0u) << line.dump();
  }
  {
    // A keyring daemon that has no login keyring yet has no default collection.
    PrivateBus bus(PrivateBus::Keyring::WithoutLoginKeyring);
    SecretCommands s;
    const Answer got = s.get();
    ASSERT_FALSE(got.is_ok()) << got.value().dump();
    EXPECT_EQ(got.error().rfind(std::string("keychain_read: ") + kNoAccess, 0), 0u) << got.error();
  }
  {
    // No session bus at all.
    PrivateBus bus(PrivateBus::Keyring::None);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessel-bus", 1);
    SecretCommands s;
    const Answer got = s.get();
    ASSERT_FALSE(got.is_ok());
    EXPECT_EQ(got.error().rfind(std::string("keychain_read: ") + kNoAccess, 0), 0u) << got.error();
  }
}

TEST(SecretStoreKeyring, TesselCliRoundTrip) {
  PrivateBus bus;
  EXPECT_EQ(cli(bus, "session_secret_get"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(cli(bus, "session_secret_set", {{"value", "세션🙂"}}), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(cli(bus, "session_secret_get"), (json{{"ok", true}, {"value", "세션🙂"}}));
  EXPECT_EQ(cli(bus, "session_secret_set", {{"value", ""}}),
            (json{{"ok", false}, {"error", "keychain_write: empty value"}}));
  EXPECT_EQ(cli(bus, "session_secret_set", json::object()),
            (json{{"ok", false},
                  {"error", "invalid args `value` for command `session_secret_set`: command session_secret_set "
                            "missing required key value"}}));
  EXPECT_EQ(cli(bus, "session_secret_delete"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(cli(bus, "session_secret_get"), (json{{"ok", true}, {"value", nullptr}}));
}

TEST(SecretStoreKeyring, CallsKeepThePagesOrder) {
  // The page's writes and deletes leave the calling thread at once and may be made back to back
  // (sign out, then sign in): they must reach the keyring in the order they were made.
  PrivateBus bus;
  SecretCommands s;
  const json sequence[] = {
      {"session_secret_set", {{"value", "1"}}}, {"session_secret_delete", json::object()},
      {"session_secret_set", {{"value", "2"}}}, {"session_secret_set", {{"value", "3"}}},
      {"session_secret_delete", json::object()}, {"session_secret_set", {{"value", "4"}}},
  };
  std::vector<std::future<Answer>> answers;
  for (const auto& step : sequence) answers.push_back(s.start(step[0].get<std::string>(), step[1]));
  auto last = s.start("session_secret_get");
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(120s), std::future_status::ready);
    EXPECT_TRUE(a.get().is_ok());
  }
  ASSERT_EQ(last.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(last.get().value(), "4");
  EXPECT_EQ(bus.count_items(s.host.config().bundle_id), 1);
}

TEST(SecretStoreKeyring, AKeyringThatKeepsCallersWaitingIsGivenUp) {
  // A keyring daemon that holds every call for a minute (hung, or stuck behind a prompt): each
  // command returns to the caller at once, and answers the storage failure once the wait runs
  // out, long before the daemon would.
  PrivateBus bus(PrivateBus::Keyring::None);
  Child slow = spawn({TESSEL_SLOW_SECRETS_PATH, "60000"}, bus.env(), {}, true);
  ASSERT_EQ(read_all(slow.out, 20s, true), "ready\n");
  SecretCommands s(1500ms);
  const struct {
    const char* command;
    json args;
    const char* prefix;
  } cases[] = {
      {"session_secret_get", json::object(), "keychain_read: "},
      {"session_secret_set", {{"value", "v"}}, "keychain_write: "},
      {"session_secret_delete", json::object(), "keychain_delete: "},
  };
  for (const auto& c : cases) {
    auto answer = s.start(c.command, c.args);
    EXPECT_NE(answer.wait_for(0s), std::future_status::ready) << c.command << " answered on the calling thread";
    ASSERT_EQ(answer.wait_for(50s), std::future_status::ready) << c.command << " waited for the keyring";
    const Answer a = answer.get();
    ASSERT_FALSE(a.is_ok()) << c.command;
    EXPECT_EQ(a.error(), std::string(c.prefix) + kNoAccess + kNoAnswerInTime) << c.command;
  }
  // The adapter itself, with its default wait shortened the same way.
  auto keyring = make_secret_service_keyring({.answer_wait = 1s});
  const auto read = keyring->read(session_item(s.host.config()));
  ASSERT_TRUE(std::holds_alternative<LayerError>(read));
  EXPECT_EQ(std::get<LayerError>(read).message, kNoAnswerInTime);
  stop(slow);
}

TEST(SecretStoreKeyring, RunsInsideTheMainLoopOfTheCallingThread) {
  // The keyring adapter may be called from a thread that runs a GLib main loop on the default
  // main context (the GTK thread, or a library's). It must answer from inside it without
  // needing that loop to turn.
  PrivateBus bus;
  SecretCommands s;
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !finished; ++i) std::this_thread::sleep_for(100ms);
    if (!finished) {
      std::fprintf(stderr, "secret store call deadlocked inside the main loop\n");
      std::abort();
    }
  });
  struct Run {
    Keyring* keyring;
    ItemName item;
    GMainLoop* loop;
    std::optional<LayerError> wrote, removed;
    std::variant<std::string, LayerError> read;
  } run{s.host.registry().find<Keyring>(), session_item(s.host.config()), g_main_loop_new(nullptr, FALSE), {}, {}, {}};
  ASSERT_NE(run.keyring, nullptr);
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Run*>(data);
        r->wrote = r->keyring->write(r->item, "from-the-loop");
        r->read = r->keyring->read(r->item);
        r->removed = r->keyring->remove(r->item);
        g_main_loop_quit(r->loop);
        return G_SOURCE_REMOVE;
      },
      &run);
  g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);
  finished = true;
  watchdog.join();
  EXPECT_FALSE(run.wrote) << run.wrote->message;
  ASSERT_TRUE(std::holds_alternative<std::string>(run.read)) << std::get<LayerError>(run.read).message;
  EXPECT_EQ(std::get<std::string>(run.read), "from-the-loop");
  EXPECT_FALSE(run.removed) << run.removed->message;
}

}  // namespace
}  // namespace tessel::secret_store
