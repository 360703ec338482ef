#include "boxservices.h"

#include <algorithm>

#include "comport.h"
#include "errorreport.h"
#include "firmwareoffer.h"
#include "flashprocedure.h"
#include "hotplugrules.h"
#include "portenumerator.h"
#include "portlister.h"
#include "updatecheck.h"
#include "usbidentity.h"
#include "usbwatcherbackend.h"

BoxServices::BoxServices(const Platform &platform, SettingsStore &settings, UpdateQuestions *updateQuestions,
                         QObject *parent)
    : QObject(parent),
      m_platform(platform),
      m_settings(settings),
      m_updateQuestions(updateQuestions),
      m_session(std::make_unique<BoxSession>(platform.ticks)) {}

// The parts go before the session they observe.
BoxServices::~BoxServices() {
  m_updateCheck.reset();
  m_procedure.reset();
  m_offer.reset();
  m_hotplug.reset();
}

HotplugRules &BoxServices::hotplug() {
  if (m_hotplug) return *m_hotplug;
  BoxSession *session = m_session.get();
  m_hotplug = std::make_unique<HotplugRules>(
      m_platform.ports, m_platform.makeUsbBackend ? m_platform.makeUsbBackend() : nullptr, m_platform.ticks,
      m_platform.hardwareIdListing,
      [session] { return session->connected() ? session->port().portName() : QString(); });
  connect(m_hotplug.get(), &HotplugRules::openPortGone, session, &BoxSession::closePort);
  connect(m_hotplug.get(), &HotplugRules::portsRefreshed, this, &BoxServices::portsRefreshed);
  connect(m_hotplug.get(), &HotplugRules::portToOpen, this, &BoxServices::portToOpen);
  connect(m_hotplug.get(), &HotplugRules::removalHandled, this, &BoxServices::portRemovalHandled);
  connect(m_hotplug.get(), &HotplugRules::bootloaderArrived, this, guarded([this] { judgeBootloaderWaiting(); }));
  connect(m_hotplug.get(), &HotplugRules::bootloaderLeft, this, guarded([this] { judgeBootloaderWaiting(); }));
  return *m_hotplug;
}

FirmwareOffer &BoxServices::firmwareOffer() {
  if (m_offer) return *m_offer;
  m_offer = std::make_unique<FirmwareOffer>(*m_session, m_settings, firmwareFolderOf(m_platform));
  m_offer->setBootloaderWaiting(bootloaderWaiting());
  return *m_offer;
}

FlashProcedure &BoxServices::flashProcedure() {
  if (m_procedure) return *m_procedure;
  HotplugRules &rules = hotplug();
  BoxSession *session = m_session.get();
  m_procedure = std::make_unique<FlashProcedure>(
      m_platform, firmwareFolderOf(m_platform),
      FlashProcedure::BoxLink{[session] { session->sendBootloader(); }, [session] { return session->state().usable; }});
  connect(&rules, &HotplugRules::bootloaderArrived, m_procedure.get(), &FlashProcedure::onBootloaderArrived);
  connect(m_procedure.get(), &FlashProcedure::runningChanged, this, guarded([this] { judgeBootloaderWaiting(); }));
  return *m_procedure;
}

UpdateCheck &BoxServices::updateCheck() {
  if (!m_updateCheck) m_updateCheck = std::make_unique<UpdateCheck>(m_platform, m_updateQuestions);
  return *m_updateCheck;
}

QStringList BoxServices::boxPorts() const {
  if (!m_platform.ports) return {};
  return listComPortsByHardwareId(hardwareIdPrefix(BoxUsbId), *m_platform.ports);
}

QStringList BoxServices::startPorts() { return hotplug().startPorts(); }

QString BoxServices::usbInstanceOfPort(const QString &port) const {
  if (!m_platform.ports) return {};
  for (const SerialDeviceInfo &device : m_platform.ports->serialDevices()) {
    if (device.portName == port) return device.usbInstance;
  }
  return {};
}

void BoxServices::openArrivingBoxes() {
  connect(&hotplug(), &HotplugRules::portToOpen, m_session.get(), &BoxSession::choosePort, Qt::UniqueConnection);
}

QStringList BoxServices::bootloaderDevicePaths() const {
  if (!m_platform.ports) return {};
  QStringList paths = m_platform.ports->usbDevicePaths();
  paths.removeIf([](const QString &path) { return !isBootloaderDevicePath(path); });
  return paths;
}

bool BoxServices::bootloaderWaiting() {
  return !(m_procedure && m_procedure->running()) && hotplug().bootloaderPlugged();
}

void BoxServices::judgeBootloaderWaiting() {
  const bool waiting = bootloaderWaiting();
  if (m_offer) m_offer->setBootloaderWaiting(waiting);
  emit bootloaderWaitingChanged(waiting);
}
