/*
 * Reads and operates the controls of running applications over the desktop's accessibility bus.
 * Opening goes through the session bus first: it switches accessibility on, asks for the address
 * of the separate accessibility bus and connects there. The listing then walks the tree from the
 * registry's root, one blocking D-Bus call after another, and each control keeps the service and
 * path it was found under. Acting on a control uses just these two, so it works only while that
 * object still exists.
 */
#include "tests/system/access.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <atomic>
#include <functional>

namespace ferrow::bed {
namespace {

// This limits one call, not a whole listing. A control takes five calls, four to describe it and
// one for its children, so one that hangs can cost 15 seconds.
constexpr int callTimeoutMs = 3000;
// A guard against a runaway tree; Ferrow's windows have a few hundred objects.
constexpr std::size_t controlsMax = 5000;
constexpr int depthMax = 40;
// AT-SPI state bits (AtspiStateType), in the first of the two 32-bit words.
constexpr unsigned stateEnabled = 8, stateShowing = 25;

// Numbers the connection names. Qt keeps connections by name within the process and would hand
// back the existing one if a name were used again.
std::atomic<int> buses{0};

// A failure or timeout comes back as an error message, so callers check the reply's type before
// they read its arguments.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& iface, const QString& method, const QList<QVariant>& args = {}) {
  auto m = QDBusMessage::createMethodCall(service, path, iface, method);
  m.setArguments(args);
  return bus.call(m, QDBus::Block, callTimeoutMs);
}

struct ref {
  QString service;
  QString path;
};

// The reply is an array of (service, path) structures, which must be read in exactly this order. A
// failed call gives an empty list, so an object that has gone counts as a leaf.
std::vector<ref> children(const QDBusConnection& bus, const ref& r) {
  std::vector<ref> out;
  auto reply = call(bus, r.service, r.path, "org.a11y.atspi.Accessible", "GetChildren");
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
  const auto arg = reply.arguments().first().value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    QString service;
    QDBusObjectPath path;
    arg.beginStructure();
    arg >> service >> path;
    arg.endStructure();
    out.push_back({service, path.path()});
  }
  arg.endArray();
  return out;
}

QVariant property(const QDBusConnection& bus, const ref& r, const QString& iface, const QString& name) {
  auto reply = call(bus, r.service, r.path, "org.freedesktop.DBus.Properties", "Get", {iface, name});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  // Properties.Get wraps its value in a D-Bus variant, which is taken off here.
  return reply.arguments().first().value<QDBusVariant>().variant();
}

QVariant first(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first();
}

// Each query stands alone: one that fails leaves its fields empty or at their defaults, and the
// control is still listed.
control describe(const QDBusConnection& bus, const ref& r) {
  control c;
  c.name = property(bus, r, "org.a11y.atspi.Accessible", "Name").toString().toStdString();
  c.role = first(call(bus, r.service, r.path, "org.a11y.atspi.Accessible", "GetRoleName"))
               .toString()
               .toStdString();
  QVariant states = first(call(bus, r.service, r.path, "org.a11y.atspi.Accessible", "GetState"));
  if (states.canConvert<QDBusArgument>()) {
    const auto arg = states.value<QDBusArgument>();
    std::vector<unsigned> words;
    arg.beginArray();
    while (!arg.atEnd()) {
      unsigned w = 0;
      arg >> w;
      words.push_back(w);
    }
    arg.endArray();
    if (!words.empty()) {
      // A first word of 0x02000100 has bits 8 and 25 set, so the control is both enabled and
      // showing.
      c.enabled = (words[0] >> stateEnabled) & 1U;
      c.showing = (words[0] >> stateShowing) & 1U;
    }
  }
  auto extents =
      call(bus, r.service, r.path, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(0U)});
  if (extents.type() == QDBusMessage::ReplyMessage && !extents.arguments().isEmpty()) {
    const auto arg = extents.arguments().first().value<QDBusArgument>();
    arg.beginStructure();
    arg >> c.x >> c.y >> c.width >> c.height;
    arg.endStructure();
  }
  return c;
}

}  // namespace

result<std::unique_ptr<accessBus>> accessBus::open(const std::string& sessionBus) {
  std::unique_ptr<accessBus> a(new accessBus());
  QString name = QStringLiteral("fwsys-session-%1").arg(buses++);
  QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(sessionBus), name);
  if (!session.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return error{"cannot reach the session bus " + sessionBus, {}, {}};
  }
  // What a screen reader does to turn the desktop's accessibility on.
  auto set = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                   QVariant::fromValue(QDBusVariant(true))});
  auto address = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  // The session bus is needed only for the two calls above; their replies stay readable after the
  // disconnect.
  QDBusConnection::disconnectFromBus(name);
  if (set.type() != QDBusMessage::ReplyMessage || first(address).toString().isEmpty())
    return error{
        "the session has no accessibility bus (at-spi2-core): " + set.errorMessage().toStdString(), {}, {}};
  // Stored before connecting, so that the destructor also removes the name when the connection
  // fails and a is dropped.
  a->connection_ = QStringLiteral("fwsys-access-%1").arg(buses++).toStdString();
  auto bus = QDBusConnection::connectToBus(first(address).toString(), QString::fromStdString(a->connection_));
  if (!bus.isConnected()) return error{"cannot reach the accessibility bus", {}, {}};
  return a;
}

accessBus::~accessBus() {
  if (!connection_.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(connection_));
}

std::vector<control> accessBus::controls() const {
  QDBusConnection bus(QString::fromStdString(connection_));
  std::vector<control> out;
  // Lists parents before their children. Depth 0 is an application and depth 1 its windows, whose
  // name is handed down: a button at depth 2 in the window "Settings" gets window "Settings",
  // while the application's own is empty.
  std::function<void(const ref&, int, const std::string&)> walk = [&](const ref& r, int depth,
                                                                      const std::string& window) {
    // Checked before any call is made for the object, so both limits also end a tree that loops
    // back on itself. Depth 40 is still listed, 41 is not.
    if (out.size() >= controlsMax || depth > depthMax) return;
    control c = describe(bus, r);
    c.service = r.service.toStdString();
    c.path = r.path.toStdString();
    std::string inWindow = depth == 1 ? c.name : window;
    c.window = inWindow;
    c.depth = depth;
    out.push_back(c);
    for (const auto& child : children(bus, r)) walk(child, depth + 1, inWindow);
  };
  for (const auto& app : children(bus, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}))
    walk(app, 0, "");
  return out;
}

bool accessBus::act(const control& c) const {
  QDBusConnection bus(QString::fromStdString(connection_));
  auto reply = call(bus, QString::fromStdString(c.service), QString::fromStdString(c.path),
                    "org.a11y.atspi.Action", "DoAction", {QVariant::fromValue(0)});
  // Runs the control's first action, index 0. An error reply gives an invalid value, which reads
  // as false.
  return first(reply).toBool();
}

}  // namespace ferrow::bed
