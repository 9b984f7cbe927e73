#pragma once
// What the application tells the app's delegate: the end of the launch and every change of
// the application's state. The base versions do nothing.

#include <map>
#include <memory>
#include <string>

#include "platform/ui/responder.h"

namespace pavonar::ui {

class Application;
class Window;

// The launch options (none are given on the desktop).
using LaunchOptions = std::map<std::string, std::string>;

class ApplicationDelegate : public Responder {
 public:
  // The launch is done (the main storyboard's root controller is made, the window not yet
  // shown); false has no effect on the desktop.
  virtual bool applicationDidFinishLaunchingWithOptions(Application& application,
                                                        const LaunchOptions& launchOptions) {
    (void)application, (void)launchOptions;
    return true;
  }
  virtual void applicationWillResignActive(Application& application) { (void)application; }
  virtual void applicationDidEnterBackground(Application& application) { (void)application; }
  virtual void applicationWillEnterForeground(Application& application) { (void)application; }
  virtual void applicationDidBecomeActive(Application& application) { (void)application; }
  virtual void applicationWillTerminate(Application& application) { (void)application; }

  // The app's window, given to the delegate at launch; a delegate that keeps it overrides both.
  virtual std::shared_ptr<Window> window() const { return nullptr; }
  virtual void setWindow(std::shared_ptr<Window> window) { (void)window; }
};

using ApplicationDelegatePtr = std::shared_ptr<ApplicationDelegate>;

}  // namespace pavonar::ui
