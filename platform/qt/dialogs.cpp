#include "platform/qt/dialogs.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <iterator>
#include <memory>

#include "core/locale.h"
#include "platform/qt/look.h"

namespace ferrow {
namespace {

QString textOf(const std::string& s) {
  return QString::fromStdString(s);
}

// Brings a dialog in front once it shows: the app usually has no active window of its own.
void bringToFront(QWidget* w) {
  QTimer::singleShot(0, w, [w] {
    w->raise();
    w->activateWindow();
  });
}

// Qt's own texts of its file dialog ("Look in:", "Directory:") in the app's language, from the
// system's Qt translations (qt6-translations-l10n); Qt's English where there are none.
void translateQt() {
  static QTranslator* shown = nullptr;
  static int shownLanguage = 0;  // English, Qt's own
  int language = currentLanguage();
  if (language == shownLanguage) return;
  shownLanguage = language;
  if (shown) {
    QCoreApplication::removeTranslator(shown);
    delete shown;
    shown = nullptr;
  }
  static constexpr const char* names[] = {"zh_CN", "zh_TW", "en", "ja", "ko", "de", "fr", "es", "pt_BR"};
  static_assert(std::size(names) == languages.size());
  auto t = std::make_unique<QTranslator>();
  if (!t->load(QStringLiteral("qtbase_") + QLatin1String(names[language]),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return;
  shown = t.release();
  QCoreApplication::installTranslator(shown);
}

// Escape and the window's close button press the cancel button, as on the alerts the app was
// designed for; where there is none they do nothing.
class alertBox final : public alertFrame {
 public:
  using alertFrame::alertFrame;
  int cancel = -1;
  void reject() override {
    if (cancel >= 0) done(cancel + 1);
  }
};

}  // namespace

alertAnswer alertDialog(const alertRequest& request) {
  alertBox box(textOf(request.title), textOf(request.message));
  // The field or the pop-up as the accessory, as wide as the text column.
  QLineEdit* field = nullptr;
  QComboBox* popUp = nullptr;
  if (request.field || request.popUp) {
    auto* extra = new QWidget(&box);
    auto* column = new QVBoxLayout(extra);
    column->setContentsMargins(0, 0, 0, 0);
    if (request.field) {
      field = new QLineEdit(textOf(request.field->text));
      field->setPlaceholderText(textOf(request.field->placeholder));
      column->addWidget(field);
    }
    if (request.popUp) {
      popUp = new QComboBox;
      for (const auto& item : request.popUp->items) popUp->addItem(textOf(item));
      popUp->setCurrentIndex(request.popUp->selected);
      column->addWidget(popUp);
    }
    box.setAccessoryView(extra);
  }

  // The first button is the default and sits rightmost; result codes are index + 1 (0 is Qt's own
  // rejection).
  std::string cancelTitle = tr("取消");
  int count = static_cast<int>(request.buttons.size());
  for (int i = 0; i < count; ++i) {
    QPushButton* button =
        box.addButton(textOf(request.buttons[i]).replace(QLatin1Char('&'), QLatin1String("&&")));
    QObject::connect(button, &QPushButton::clicked, &box, [&box, i] { box.done(i + 1); });
    if (request.buttons[i] == cancelTitle) box.cancel = i;
  }
  if (count == 1 && box.cancel < 0) box.cancel = 0;

  if (field) field->setFocus();
  int code = box.exec();
  alertAnswer answer;
  answer.button = code > 0 ? code - 1 : std::max(box.cancel, 0);
  if (field) answer.text = field->text().toStdString();
  if (popUp) answer.selected = popUp->currentIndex();
  return answer;
}

std::vector<std::string> openPanelDialog(const openOptions& options) {
  translateQt();
  QFileDialog dialog;
  // Qt's own dialog everywhere: portal and GTK dialogs cannot offer files and folders at once.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::ReadOnly, !options.createFolders);
  dialog.setWindowTitle(options.message.empty() ? QGuiApplication::applicationDisplayName()
                                                : textOf(options.message));
  if (!options.folder.empty()) dialog.setDirectory(textOf(options.folder));

  bool mixed = options.folders && (options.files || options.multiple);
  if (options.folders && !mixed) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog.setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  // After the mode, which sets the button's title of its own.
  if (!options.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, textOf(options.prompt));

  std::vector<std::string> chosen;
  if (mixed) {
    // WORKAROUND: QFileDialog selects either files or one folder. For several items of both
    // kinds its views take any selection, and its confirm button returns what they select
    // (opening a folder still works by double-click).
    auto views = dialog.findChildren<QAbstractItemView*>();
    for (auto* view : views)
      if (view->objectName() == "listView" || view->objectName() == "treeView")
        view->setSelectionMode(options.multiple ? QAbstractItemView::ExtendedSelection
                                                : QAbstractItemView::SingleSelection);
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    QPushButton* confirm = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    QAbstractItemView* list = nullptr;
    for (auto* view : views)
      if (view->objectName() == "listView") list = view;
    if (confirm && list) {
      QObject::disconnect(confirm, &QPushButton::clicked, nullptr, nullptr);
      QDialog* base = &dialog;  // accept and done are protected in QFileDialog
      QObject::connect(confirm, &QPushButton::clicked, &dialog, [&chosen, base, list] {
        for (const auto& index : list->selectionModel()->selectedIndexes())
          if (index.column() == 0)
            chosen.push_back(index.data(QFileSystemModel::FilePathRole).toString().toStdString());
        if (chosen.empty()) {
          base->accept();  // a typed name: the dialog's own handling
          return;
        }
        base->done(QDialog::Accepted);
      });
      // Qt enables the button only for files and renames it "Open" for a folder, which it would
      // enter; here the button takes whatever is selected.
      QString title = confirm->text();
      QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, confirm,
                       [confirm, list, title] {
                         confirm->setEnabled(list->selectionModel()->hasSelection());
                         confirm->setText(title);
                       });
    }
  }

  bringToFront(&dialog);
  if (dialog.exec() != QDialog::Accepted) return {};
  if (!chosen.empty()) return chosen;
  for (const auto& f : dialog.selectedFiles()) chosen.push_back(f.toStdString());
  return chosen;
}

}  // namespace ferrow
