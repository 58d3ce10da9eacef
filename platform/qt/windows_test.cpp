// Applications, hot keys and D-Bus services on a real X server and session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QThread>
#include <mutex>

#include "platform/qt/qtdesktop.h"
#include "platform/qt/testing/helpers.h"
#include "platform/qt/testing/session.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// Each test gets its own desktop, destroyed with the fixture after the test body's locals are
// gone. Callbacks that capture such locals by reference may therefore run only while the body
// does.
class windows : public ::testing::Test {
 protected:
  void SetUp() override {
    FERROW_NEED_DESKTOP();
    d = std::make_unique<qtDesktop>();
  }
  std::unique_ptr<qtDesktop> d;
};

TEST_F(windows, frontApplicationByItsMostSpecificId) {
  struct testCase {
    std::vector<std::string> properties;
    std::vector<std::string> ids;
  };
  // The GTK id wins over the KDE one, and either wins over the class pair. Ids come out
  // lower-cased without duplicates: keepassxc,KeePassXC gives one, Navigator,firefox gives two in
  // that order. Without properties there are no ids, yet the process is still expected.
  const testCase cases[] = {
      {{"--gtk", "org.gnome.Nautilus", "--kde", "x", "--class", "nautilus,Nautilus"}, {"org.gnome.nautilus"}},
      {{"--kde", "org.kde.dolphin", "--class", "dolphin,dolphin"}, {"org.kde.dolphin"}},
      {{"--class", "keepassxc,KeePassXC"}, {"keepassxc"}},
      {{"--class", "Navigator,firefox"}, {"navigator", "firefox"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids.empty() ? "none" : c.ids.front());
    std::vector<std::string> args{"window"};
    args.insert(args.end(), c.properties.begin(), c.properties.end());
    auto window = x11Client(args);
    ASSERT_TRUE(window);
    auto app = d->frontApplication();
    EXPECT_EQ(app.ids, c.ids);
    EXPECT_EQ(app.pid, window->pid());
    EXPECT_EQ(app.executable, "ferrow_x11_client");
  }
}

TEST_F(windows, copyOwnerWithoutWindowProperties) {
  auto owner = offer(*d, "own", {"UTF8_STRING=secret"});
  ASSERT_TRUE(owner);
  auto app = d->copyOwner();
  EXPECT_TRUE(app.ids.empty());
  EXPECT_EQ(app.pid, owner->pid());
  EXPECT_EQ(app.executable, "ferrow_x11_client");
}

TEST_F(windows, hotKeysHeldElsewhereAreTakenOursFireWithAnyLock) {
  // Control (4) + Mod1, where the server maps Alt (8).
  auto other = x11Client({"grab", "12", "c"});
  ASSERT_TRUE(other);
  EXPECT_EQ(d->registerHotKey("Ctrl+Alt+C", [] {}), hotKeyStatus::taken);
  EXPECT_EQ(d->registerHotKey("Ctrl+Hyper+C", [] {}), hotKeyStatus::unsupported);

  int pressed = 0;
  ASSERT_EQ(d->registerHotKey("Ctrl+Alt+K", [&] { ++pressed; }), hotKeyStatus::ok);
  // Each press of a lock key toggles it, so the rounds run with no lock, Caps, Caps and Num, then
  // Num alone. X matches a grab against the exact modifier state, locks included, so a single
  // plain grab would pass only the first round.
  for (const char* lock : {"", "Caps_Lock", "Num_Lock", "Caps_Lock"}) {
    SCOPED_TRACE(lock);
    if (*lock) ASSERT_EQ(child({"xdotool", "key", lock}).wait(10s), 0);
    int before = pressed;
    ASSERT_EQ(child({"xdotool", "key", "ctrl+alt+k"}).wait(10s), 0);
    EXPECT_TRUE(pumpUntil([&] { return pressed == before + 1; }, 5s));
  }
  ASSERT_EQ(child({"xdotool", "key", "Num_Lock"}).wait(10s), 0);  // back to no lock
  // Ctrl+K lacks Alt and must not fire. The wait gives a wrong press time to arrive before the
  // count is compared with the four from the loop.
  ASSERT_EQ(child({"xdotool", "key", "ctrl+k"}).wait(10s), 0);
  pumpFor(200ms);
  EXPECT_EQ(pressed, 4);

  // Released keys are free for others again.
  d->unregisterHotKey("Ctrl+Alt+K");
  EXPECT_TRUE(x11Client({"grab", "12", "k"}));
}

// A D-Bus service played by the test, answering on a thread of its own so that the desktop's
// blocking calls on the main thread get their answers.
class fakeService final : public QDBusVirtualObject {
 public:
  // The object moves to its thread before it is registered, so that calls are handled there. The
  // connection is named after the service, so two instances for one service must not exist at
  // once. Failure shows only in ok, which a test has to check first.
  fakeService(const QString& service, const QString& path,
              std::function<QVariantList(const QDBusMessage&)> answer)
      : answer_(std::move(answer)), service_(service) {
    moveToThread(&thread_);
    thread_.start();
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(busAddress()), "fake-" + service));
    ok = bus_->isConnected() && bus_->registerService(service) &&
         bus_->registerVirtualObject(path, this, QDBusConnection::SingleNode);
  }
  // Leaves the bus before the thread stops, which frees the service name for what the test does
  // next. The wait keeps mu, calls and answer_ alive until a running handleMessage has returned.
  ~fakeService() override {
    bus_->unregisterService(service_);
    bus_.reset();
    QDBusConnection::disconnectFromBus("fake-" + service_);
    thread_.quit();
    thread_.wait();
  }

  // Runs on thread_ with mu held, even while answer_ runs, so a test must not hold mu across a
  // blocking call to the service. Silence takes precedence over an error, and an error over the
  // answer. Returning true without a reply tells Qt the call was handled, which leaves the caller
  // to time out.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    std::lock_guard lock(mu);
    calls.push_back(message);
    if (silent) return true;
    connection.send(errorName.isEmpty() ? message.createReply(answer_(message))
                                        : message.createErrorReply(errorName, "refused"));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  bool ok = false;
  std::mutex mu;
  std::vector<QDBusMessage> calls;
  // Under mu: the service answers with this error, or not at all.
  QString errorName;
  bool silent = false;

 private:
  std::function<QVariantList(const QDBusMessage&)> answer_;
  QString service_;
  QThread thread_;
  std::unique_ptr<QDBusConnection> bus_;
};

TEST_F(windows, notificationsGoToTheServiceElseToTheFallback) {
  if (busAddress().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  std::vector<std::pair<std::string, std::string>> fallback;
  d->setNotificationFallback(
      [&](const std::string& t, const std::string& b) { fallback.emplace_back(t, b); });
  QGuiApplication::setDesktopFileName("app.quelmo");
  {
    fakeService service("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                        [](const QDBusMessage&) { return QVariantList{uint(7)}; });
    ASSERT_TRUE(service.ok);
    d->notify("收到文件", "3 items");
    ASSERT_TRUE(pumpUntil(
        [&] {
          std::lock_guard lock(service.mu);
          return !service.calls.empty();
        },
        5s));
    // Declared after service, so it unlocks before the service's destructor waits for the thread,
    // which may need mu.
    std::lock_guard lock(service.mu);
    const auto& call = service.calls.front();
    EXPECT_EQ(call.member(), "Notify");
    EXPECT_EQ(call.signature(), "susssasa{sv}i");
    auto args = call.arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[3].toString(), "收到文件");
    EXPECT_EQ(args[4].toString(), "3 items");
    EXPECT_EQ(qdbus_cast<QVariantMap>(args[6]).value("desktop-entry").toString(), "app.quelmo");
  }
  // Gives a fallback called by mistake time to show up. The service has left the bus by now, so
  // the next notification has to end in the fallback.
  pumpFor(100ms);
  EXPECT_TRUE(fallback.empty());
  d->notify("no service", "now");
  ASSERT_TRUE(pumpUntil([&] { return !fallback.empty(); }, 10s));
  EXPECT_EQ(fallback.front(), std::make_pair(std::string("no service"), std::string("now")));
}

TEST_F(windows, fileManagerFolderOfTheNautilusWindowInFront) {
  if (busAddress().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  using locations = QMap<QString, QStringList>;
  // QtDBus can marshal this map inside a variant only once its type is registered.
  qDBusRegisterMetaType<locations>();
  fakeService nautilus("org.gnome.Nautilus", "/org/freedesktop/FileManager1", [](const QDBusMessage& m) {
    if (m.member() != "Get" || m.arguments().value(1).toString() != "OpenWindowsWithLocations")
      return QVariantList{};
    // Taking the first entry instead of the window in front would show up as /wrong. For window/2
    // the first of its two locations is expected, with x%20y decoded to a space. The trash is no
    // local folder, so window/3 gives an empty one without an error.
    locations open{{"/org/gnome/Nautilus/window/1", {"file:///wrong"}},
                   {"/org/gnome/Nautilus/window/2", {"file:///tmp/x%20y", "file:///other/tab"}},
                   {"/org/gnome/Nautilus/window/3", {"trash:///"}}};
    return QVariantList{QVariant::fromValue(QDBusVariant(QVariant::fromValue(open)))};
  });
  ASSERT_TRUE(nautilus.ok);
  struct testCase {
    const char* objectPath;  // of the window in front; nullptr for a window without one
    const char* folder;
  };
  const testCase cases[] = {
      {"/org/gnome/Nautilus/window/2", "/tmp/x y"},
      {"/org/gnome/Nautilus/window/3", ""},
      {"/org/gnome/Nautilus/window/9", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objectPath ? c.objectPath : "none");
    std::vector<std::string> args{"window", "--gtk", "org.gnome.Nautilus"};
    if (c.objectPath) args.insert(args.end(), {"--object-path", c.objectPath});
    auto window = x11Client(args);
    ASSERT_TRUE(window);
    auto target = d->fileManagerFolder();
    EXPECT_EQ(target.folder, c.folder);
    EXPECT_EQ(target.error, 0);
  }
}

TEST_F(windows, aFailedFolderQueryIsToldApartFromNautilusNotSaying) {
  if (busAddress().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  auto window =
      x11Client({"window", "--gtk", "org.gnome.Nautilus", "--object-path", "/org/gnome/Nautilus/window/1"});
  ASSERT_TRUE(window);
  // No Nautilus on the bus: it cannot say, which is no error.
  auto absent = d->fileManagerFolder();
  EXPECT_EQ(absent.folder, "");
  EXPECT_EQ(absent.error, 0);

  // Created only after the query above, which needs the name absent from the bus. It answers with
  // a number where a map of locations belongs, and the first case relies on that.
  fakeService nautilus("org.gnome.Nautilus", "/org/freedesktop/FileManager1", [](const QDBusMessage&) {
    return QVariantList{QVariant::fromValue(QDBusVariant(42))};
  });
  ASSERT_TRUE(nautilus.ok);
  struct testCase {
    const char* what;
    QString errorName;
    bool silent;
    int error;
  };
  const testCase cases[] = {
      {"an answer of another shape", "", false, fileManagerUnreadable},
      {"a version without the property", "org.freedesktop.DBus.Error.UnknownProperty", false, 0},
      {"refused", "org.freedesktop.DBus.Error.AccessDenied", false, fileManagerRefused},
      {"failed", "org.gnome.Nautilus.Error.Failed", false, fileManagerFailed},
      {"no answer in time", "", true, fileManagerTimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The lock ends before the query because handleMessage needs it to answer; held longer, it
      // would turn the cases into timeouts.
      std::lock_guard lock(nautilus.mu);
      nautilus.errorName = c.errorName;
      nautilus.silent = c.silent;
    }
    auto target = d->fileManagerFolder();
    EXPECT_EQ(target.folder, "");
    EXPECT_EQ(target.error, c.error);
  }
}

}  // namespace
}  // namespace ferrow
