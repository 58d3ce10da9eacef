// Plays the desktop's notification server on a computer's session bus: takes every Notify call,
// answers it with a new id and prints its summary and body as one line ("summary\tbody", line
// breaks of the body as spaces). Prints "ready" once the name is taken, then serves until killed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <cstdio>

namespace {

class notificationServer final : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.member() == "Notify" && m.arguments().size() == 8) {
      QString body = m.arguments().at(4).toString();
      body.replace('\n', ' ').replace('\t', ' ');
      std::printf("%s\t%s\n", m.arguments().at(3).toString().toUtf8().constData(), body.toUtf8().constData());
      std::fflush(stdout);
      bus.send(m.createReply(QVariantList{uint(++last_)}));
    } else if (m.member() == "GetCapabilities") {
      bus.send(m.createReply(QVariantList{QStringList{"body"}}));
    } else if (m.member() == "CloseNotification") {
      bus.send(m.createReply());
    } else {
      bus.send(m.createErrorReply(QDBusError::UnknownMethod, "not played here"));
    }
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

 private:
  unsigned last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  notificationServer server;
  auto bus = QDBusConnection::sessionBus();
  if (!bus.registerService("org.freedesktop.Notifications") ||
      !bus.registerVirtualObject("/org/freedesktop/Notifications", &server, QDBusConnection::SingleNode))
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}
