#include "platform/replaykit/screen_cast.h"

#include <utility>

#include "platform/replaykit/screen_cast_session.h"

namespace pavonar::replaykit {

ScreenCast::ScreenCast(std::unique_ptr<ScreenCastSession> session) : session_(std::move(session)) {}

ScreenCast::~ScreenCast() = default;

const ScreenCastStream& ScreenCast::stream() const { return session_->stream; }

int ScreenCast::take_pipewire_fd() { return std::exchange(session_->pipewire_fd, -1); }

std::optional<CaptureSource::End> ScreenCast::ended(std::chrono::milliseconds wait) { return session_->ended(wait); }

}  // namespace pavonar::replaykit
