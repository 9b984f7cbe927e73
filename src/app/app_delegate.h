#pragma once
// The app's delegate: at launch it writes the first-run values of the shared settings, then
// starts the usage-analytics client with collection as the user chose. Screens also ask it a
// few facts about the device.

#include <memory>
#include <string>

#include "platform/analytics/analytics.h"
#include "platform/ui/application.h"
#include "platform/ui/application_delegate.h"

namespace pavonar::app {

class AppDelegate : public ui::ApplicationDelegate {
 public:
  // `analytics` is the process's client unless a test gives its own.
  explicit AppDelegate(analytics::Client& analytics = analytics::Client::shared());

  bool applicationDidFinishLaunchingWithOptions(ui::Application& application,
                                                const ui::LaunchOptions& launchOptions) override;
  void applicationWillResignActive(ui::Application& application) override;
  void applicationDidEnterBackground(ui::Application& application) override;
  void applicationWillEnterForeground(ui::Application& application) override;
  void applicationDidBecomeActive(ui::Application& application) override;
  void applicationWillTerminate(ui::Application& application) override;

  std::shared_ptr<ui::Window> window() const override { return _window; }
  void setWindow(std::shared_ptr<ui::Window> window) override { _window = std::move(window); }

  // Writes the first-run values of the shared settings, each block once per installation.
  void setUserDefaults();
  // Starts the analytics client from the app's bundle; collection follows "roku.gai".
  void initAnalytics();

  // Whether the user's region is in the European list (the privacy slide is shown there).
  bool isEEA() const;
  bool isiOSAppOnMac() const;
  bool isMacCatalystApp() const { return false; }
  // A readable name of the hardware, for the support e-mail.
  std::string deviceName() const;

 private:
  analytics::Client& analytics_;
  std::shared_ptr<ui::Window> _window;
};

// The parts of isEEA and deviceName that do not read the machine, for tests.
bool isEEARegion(const std::string& region);
std::string deviceNameForMachine(const std::string& machine, bool onMac);

}  // namespace pavonar::app
