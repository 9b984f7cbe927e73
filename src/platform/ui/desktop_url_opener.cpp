// The desktop's URL opener, through the xdg-utils programs.

#include <QProcess>
#include <QStringList>

#include <memory>

#include "platform/dispatch/queue.h"

#include "platform/log/log.h"
#include "platform/ui/url_opener.h"

namespace pavonar::ui {
namespace {

// xdg-mime may have to ask the desktop environment; a hung helper must not hang the app.
constexpr int kQueryTimeoutMs = 3000;

class DesktopUrlOpener final : public UrlOpener {
 public:
  bool can_open(const std::string& url) override {
    auto scheme = url_scheme(url);
    if (!scheme) return false;
    QProcess query;
    query.setProgram("xdg-mime");
    query.setArguments({"query", "default", QString::fromStdString("x-scheme-handler/" + *scheme)});
    query.setProcessChannelMode(QProcess::SeparateChannels);
    query.start();
    if (!query.waitForStarted(kQueryTimeoutMs)) {
      log::warning("Cannot ask xdg-mime about %s: %s", scheme->c_str(),
                 query.errorString().toStdString().c_str());
      return false;
    }
    if (!query.waitForFinished(kQueryTimeoutMs)) {
      query.kill();
      query.waitForFinished(kQueryTimeoutMs);
      log::warning("xdg-mime did not answer about %s in time", scheme->c_str());
      return false;
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return false;
    return !query.readAllStandardOutput().trimmed().isEmpty();
  }

  bool open(const std::string& url) override {
    if (!url_scheme(url)) {
      log::warning("Not opening \"%s\": it is not a URL", url.c_str());
      return false;
    }
    // Detached: the app neither waits for the opener nor has to reap it.
    if (!QProcess::startDetached("xdg-open", {QString::fromStdString(url)})) {
      log::warning("Cannot start xdg-open for %s", url.c_str());
      return false;
    }
    return true;
  }

  void open(const std::string& url, std::function<void(bool taken)> taken) override {
    auto answer = [taken = std::move(taken)](bool ok) {
      if (taken) dispatch::dispatch_on_main([taken, ok] { taken(ok); });
    };
    if (!url_scheme(url)) {
      log::warning("Not opening \"%s\": it is not a URL", url.c_str());
      answer(false);
      return;
    }
    auto* process = new QProcess;
    process->setProgram("xdg-open");
    process->setArguments({QString::fromStdString(url)});
    process->setStandardOutputFile(QProcess::nullDevice());
    // The last line xdg-open wrote says why it failed ("no method available for opening").
    auto last_line = std::make_shared<QByteArray>();
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process, last_line] {
      for (const QByteArray& line : process->readAllStandardError().split('\n'))
        if (!line.trimmed().isEmpty()) *last_line = line.trimmed().left(500);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, url, answer](QProcess::ProcessError error) {
      if (error != QProcess::FailedToStart) return;
      log::warning("Cannot start xdg-open for %s: %s", url.c_str(), process->errorString().toStdString().c_str());
      answer(false);
      process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, url, answer, last_line](int code, QProcess::ExitStatus status) {
                       bool ok = status == QProcess::NormalExit && code == 0;
                       if (!ok)
                         log::warning("xdg-open did not open %s (status %d): %s", url.c_str(), code,
                                      last_line->toStdString().c_str());
                       answer(ok);
                       process->deleteLater();
                     });
    process->start();
  }
};

}  // namespace

std::shared_ptr<UrlOpener> make_desktop_url_opener() { return std::make_shared<DesktopUrlOpener>(); }

}  // namespace pavonar::ui
