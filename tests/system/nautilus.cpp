// Plays Nautilus on a computer's session bus: answers the OpenWindowsWithLocations property with
// one window object path and its location, as `ferrow_nautilus_standin PATH URI`. Prints "ready"
// once the name is taken, then serves until killed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QStringList>

#include <cstdio>

namespace {

using locations = QMap<QString, QStringList>;

class fileManager final : public QDBusVirtualObject {
 public:
  fileManager(QString path, QString uri) : open_{{std::move(path), {std::move(uri)}}} {}
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.member() == "Get" && m.arguments().value(1).toString() == "OpenWindowsWithLocations")
      bus.send(m.createReply(QVariantList{QVariant::fromValue(QDBusVariant(QVariant::fromValue(open_)))}));
    else
      bus.send(m.createErrorReply(QDBusError::UnknownMethod, "not played here"));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

 private:
  locations open_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  qDBusRegisterMetaType<locations>();
  fileManager fm(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]));
  auto bus = QDBusConnection::sessionBus();
  if (!bus.registerService("org.gnome.Nautilus") ||
      !bus.registerVirtualObject("/org/freedesktop/FileManager1", &fm, QDBusConnection::SingleNode))
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}
