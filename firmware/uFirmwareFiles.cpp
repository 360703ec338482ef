/*
 * A dialog that lists the firmware images in the user's FWUpdate folder and lets the user pick one
 * and decide whether the EEPROM is flashed too. Every show that the program itself requests
 * centres the dialog on the main window and refills the list through FormShow. FormShow keeps the
 * earlier selection when that name is still listed. It throws when the folder cannot be read, and
 * runGuarded turns that into the error report. FileListBoxChange enables SelectButton only for a
 * selected entry whose file exists. After accept, a caller reads SelectedFile.
 */
#include "firmware/uFirmwareFiles.h"

#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QCheckBox>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QPainter>
#include <cerrno>
#include <cstring>
#include <dirent.h>

#include "app/errorreport.h"
#include "app/settingsstore.h"
#include "app/umain.h"
#include "firmware/imageselection.h"
#include "ui_uFirmwareFiles.h"

// Cleared by the destructor only when it points at the dialog being destroyed, so a newer dialog
// stored here is left alone.
TFormFirmwareFiles *FormFirmwareFiles = nullptr;

// The pictures live in a static library, whose resources are not registered by themselves.
static void initFirmwareResources() { Q_INIT_RESOURCE(firmware); }

namespace {

// Renders the SVG into a transparent pixmap of exactly this size, so the button shows it at 24×24
// whatever the SVG's own size is.
QIcon svgIcon(const QString &resource, QSize size) {
  QSvgRenderer renderer(resource);
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  return QIcon(pixmap);
}

// Why the folder cannot be listed, in the system's words; empty when it can.
QString folderError(const QString &folder) {
  // opendir is used only for its errno. A missing folder, for example, gives the system's text for
  // ENOENT.
  const QByteArray path = QFile::encodeName(folder);
  DIR *dir = ::opendir(path.constData());
  if (!dir)
    return QString::fromLocal8Bit(std::strerror(errno));
  ::closedir(dir);
  return {};
}

}  // namespace

TFormFirmwareFiles::TFormFirmwareFiles(const Platform &platform, QWidget *parent)
    : QDialog(parent), ui(new Ui::TFormFirmwareFiles), Platform_(platform) {
  initFirmwareResources();
  ui->setupUi(this);
  setObjectName(QStringLiteral("FormFirmwareFiles"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  ui->SelectButton->setIcon(svgIcon(QStringLiteral(":/firmware/select.svg"), QSize(24, 24)));
  ui->SelectButton->setEnabled(false);

  // Only the user's click stores the setting; showing the stored value does not.
  connect(ui->CheckBox_eeprom, &QCheckBox::clicked, this, guarded([this] { CheckBox_eepromClick(); }));
  // Both signals lead to FileListBoxChange, which only recomputes the button state, so running it
  // twice for one change does no harm.
  connect(ui->FileListBox, &QListWidget::itemSelectionChanged, this, guarded([this] { FileListBoxChange(); }));
  connect(ui->FileListBox, &QListWidget::currentRowChanged, this, guarded([this] { FileListBoxChange(); }));
  connect(ui->FileListBox, &QListWidget::itemDoubleClicked, this, guarded([this] { FileListBoxDblClick(); }));
  connect(ui->SelectButton, &QPushButton::clicked, this, guarded([this] { SelectButtonClick(); }));
}

TFormFirmwareFiles::~TFormFirmwareFiles() {
  if (FormFirmwareFiles == this)
    FormFirmwareFiles = nullptr;
  delete ui;
}

void TFormFirmwareFiles::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // Shows sent by the system, such as a restore from minimised, leave the list and the selection
  // as they are.
  if (event->spontaneous())
    return;
  if (Mainform && Mainform->isVisible())
    move(centredDialogPosition(Mainform->frameGeometry(), frameGeometry().size()));
  runGuarded([this] { FormShow(); });
}

void TFormFirmwareFiles::FormShow() {
  ui->CheckBox_eeprom->setChecked(Mainform && Mainform->settings().ReadBoolean(QStringLiteral("Flash_EEPROM"), false));

  // The entry chosen last time stays chosen while it is still listed.
  const QListWidgetItem *current = ui->FileListBox->currentItem();
  // A current item that is not selected counts as no earlier choice.
  const QString previous = current && current->isSelected() ? current->text() : QString();
  ui->FileListBox->clear();
  const QString folder = Mainform ? Mainform->PersonalDatapath() + QStringLiteral("FWUpdate") : QString();
  // Directory_ ends in '/', so SelectedFile can append a name directly. Without a main window it
  // stays empty and nothing can be selected.
  Directory_ = folder.isEmpty() ? QString() : folder + u'/';
  QStringList names;
  ::GetFilenames(folder, QString::fromLatin1(kImageNamePattern), names);
  ui->FileListBox->addItems(names);
  // If "a.hex" was chosen and is now third in the list, row 2 is made current again. Otherwise row
  // -1 leaves nothing current.
  const int again = previous.isEmpty() ? -1 : int(names.indexOf(previous));
  if (again >= 0)
    ui->FileListBox->setCurrentRow(again);
  else
    ui->FileListBox->setCurrentRow(-1);
  // Called directly because clearing the list and setting row -1 may emit no signal, and the
  // button must still reflect the new list.
  FileListBoxChange();

  // The folder check runs after the list and button are set, so the error report appears over a
  // consistent, empty dialog.
  if (!folder.isEmpty()) {
    const QString error = folderError(folder);
    if (!error.isEmpty())
      throw ZvError(tr("The firmware folder %1 cannot be opened: %2").arg(folder, error));
  }
}

QString TFormFirmwareFiles::SelectedFile() const {
  const QListWidgetItem *item = ui->FileListBox->currentItem();
  // Returns empty when no entry is current, when the current entry is not selected, or when no
  // folder is known.
  if (!item || !item->isSelected() || Directory_.isEmpty())
    return {};
  return Directory_ + item->text();
}

bool TFormFirmwareFiles::selectedFileExists() const {
  const QString path = SelectedFile();
  // A file removed after the list was filled makes this false, so the button is disabled and a
  // double-click does not close the dialog.
  return !path.isEmpty() && QFileInfo(path).isFile();
}

void TFormFirmwareFiles::CheckBox_eepromClick() {
  if (Mainform)
    Mainform->settings().WriteBoolean(QStringLiteral("Flash_EEPROM"), ui->CheckBox_eeprom->isChecked());
}

void TFormFirmwareFiles::FileListBoxChange() { ui->SelectButton->setEnabled(selectedFileExists()); }

void TFormFirmwareFiles::FileListBoxDblClick() {
  if (selectedFileExists())
    accept();
}

// No check is needed here: the button is enabled only while FileListBoxChange finds an existing
// selected file.
void TFormFirmwareFiles::SelectButtonClick() { accept(); }
