#include "firmwarefiledialog.h"

#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QCheckBox>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QPainter>
#include <cerrno>
#include <dirent.h>

#include "errorreport.h"
#include "settingsstore.h"
#include "systemerror.h"
#include "imageselection.h"
#include "flashsettings.h"
#include "dialogplacement.h"
#include "svgpixmap.h"
#include "ui_firmwarefiledialog.h"
#include "windowfit.h"

// The pictures live in a static library, whose resources are not registered by themselves.
static void initFirmwareResources() { Q_INIT_RESOURCE(firmware); }

namespace {
// Why the folder cannot be listed; empty when it can.
QString folderError(const QString &folder) {
  const QByteArray path = QFile::encodeName(folder);
  DIR *dir = ::opendir(path.constData());
  if (!dir) return systemErrorText(errno);
  ::closedir(dir);
  return {};
}

}  // namespace

FirmwareFileDialog::FirmwareFileDialog(SettingsStore &settings, const QString &folder, QWidget *parent)
    : QDialog(parent), ui(new Ui::FirmwareFileDialog), m_settings(settings), m_folder(folder) {
  initFirmwareResources();
  ui->setupUi(this);
  boundToScreen(this);
  setObjectName(QStringLiteral("firmwareFileDialog"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  ui->selectButton->setIcon(QIcon(svgPixmap(QStringLiteral(":/firmware/select.svg"), QSize(24, 24))));
  ui->selectButton->setEnabled(false);

  // Only the user's click stores the setting; showing the stored value does not.
  connect(ui->eepromBox, &QCheckBox::clicked, this, guarded([this] { onEepromClicked(); }));
  connect(ui->fileList, &QListWidget::itemSelectionChanged, this, guarded([this] { onFileChosen(); }));
  connect(ui->fileList, &QListWidget::currentRowChanged, this, guarded([this] { onFileChosen(); }));
  connect(ui->fileList, &QListWidget::itemDoubleClicked, this, guarded([this] { onFileDoubleClicked(); }));
  connect(ui->selectButton, &QPushButton::clicked, this, guarded([this] { onSelectClicked(); }));
}

FirmwareFileDialog::~FirmwareFileDialog() { delete ui; }

void FirmwareFileDialog::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  // In explicit mode the chooser comes up before the firmware window itself is shown:
  // it is then centred over the window that is already on screen.
  placeDialogOverVisibleAncestor(this);
  runGuarded([this] { onShowing(); });
}

void FirmwareFileDialog::onShowing() {
  ui->eepromBox->setChecked(FlashSettings(m_settings).writeEeprom());

  // The entry chosen last time stays chosen while it is still listed.
  const QListWidgetItem *current = ui->fileList->currentItem();
  const QString previous = current && current->isSelected() ? current->text() : QString();
  ui->fileList->clear();
  const QString &folder = m_folder;
  m_directory = folder.isEmpty() ? QString() : folder + u'/';
  const QStringList names = listFileNames(folder, QString::fromLatin1(kImageNamePattern));
  ui->fileList->addItems(names);
  const int again = previous.isEmpty() ? -1 : int(names.indexOf(previous));
  if (again >= 0)
    ui->fileList->setCurrentRow(again);
  else
    ui->fileList->setCurrentRow(-1);
  onFileChosen();

  if (!folder.isEmpty()) {
    const QString error = folderError(folder);
    if (!error.isEmpty()) throw ZvError(tr("The firmware folder %1 cannot be opened: %2").arg(folder, error));
  }
}

QString FirmwareFileDialog::selectedFile() const {
  const QListWidgetItem *item = ui->fileList->currentItem();
  if (!item || !item->isSelected() || m_directory.isEmpty()) return {};
  return m_directory + item->text();
}

bool FirmwareFileDialog::selectedFileExists() const {
  const QString path = selectedFile();
  return !path.isEmpty() && QFileInfo(path).isFile();
}

void FirmwareFileDialog::onEepromClicked() { FlashSettings(m_settings).setWriteEeprom(ui->eepromBox->isChecked()); }

void FirmwareFileDialog::onFileChosen() { ui->selectButton->setEnabled(selectedFileExists()); }

void FirmwareFileDialog::onFileDoubleClicked() {
  if (selectedFileExists()) accept();
}

void FirmwareFileDialog::onSelectClicked() { accept(); }
