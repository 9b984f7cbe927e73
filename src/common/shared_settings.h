#pragma once
// The settings the app and the broadcast extension share. The two programs never call each
// other: everything that passes between them goes through the app-group suite below. Every
// writer synchronizes the suite after its writes; a reader sees the other program's last
// synchronized value at its next read. Absent flags read NO, absent integers 0, absent texts
// none.

namespace pavonar::common {

// The app-group suite of both programs.
inline constexpr const char* kSuiteName = "group.pavonar";

// --- The chosen Roku: written by the app when it hands a Roku to the extension (receiver
// channel found, or connected by QR code); read by the extension once, when its sample
// handler is created.

// IPv4 address of the chosen Roku, dotted ("192.168.1.20").
inline constexpr const char* kDeviceID = "roku.deviceID";
// Display name: the friendly name of a listed device; for a QR connection the code's name,
// else its address.
inline constexpr const char* kFriendlyName = "roku.friendlyName";
// Model text: model name and number joined by a blank for a listed device; the code's model
// (else the address) for a QR connection. The extension puts it into a failure reason.
inline constexpr const char* kModelName = "roku.modelName";
// Flag: YES when the Roku came from a QR code, NO when it was picked from the list.
inline constexpr const char* kManualConnected = "roku.manualConnected";

// --- The user's settings: written by the app's settings screen (and its first-run
// defaults); read by the extension when its sample handler is created and, for sound,
// delay and quality, again while it streams, so a change takes effect during a broadcast.

// Flag, absent (off) until the user sets it: send the app audio to the receiver. Re-read on
// every audio sample and every reply to the receiver.
inline constexpr const char* kAudio = "roku.audio";
// Integer, milliseconds (500, 750, 1000 or 1250): how long pictures are held back behind the
// sound. Re-read for every frame put into the delay line.
inline constexpr const char* kAudioDelay = "roku.audioDelay";
// Integer, percent (25, 50, 75 or 100): JPEG quality of the mirrored pictures. Re-read for
// every frame encoded.
inline constexpr const char* kQuality = "roku.quality";
// Flag: usage analytics may be collected. Read by the app at launch and by the extension
// when the broadcast starts, to switch the analytics client's collection.
inline constexpr const char* kGai = "roku.gai";
// Flag, absent (off) until flipped on the About screen: use the developer receiver channel.
// Read by the About screen, the app's channel choice and the extension at creation.
inline constexpr const char* kDev = "roku.dev";

// --- Written by both programs, read by neither (spelling as stored).

// Flag: the receiver channel announced that it can play sound. The app writes NO with its
// first-run defaults, the extension NO when its sample handler is created and YES once per
// broadcast when the receiver sends "sound: 1". The last write wins.
inline constexpr const char* kIsSoundSupporedByReceiver = "roku.isSoundSupporedByReceiver";

// --- Written by the extension, read by the app.

// Text: the receiver's User-Agent, without "User-Agent: ", from the first such line of a
// broadcast. The support menu puts it into the support e-mail.
inline constexpr const char* kModelVersion = "roku.modelVersion";

// --- The app's one-shot first-run markers (written YES and read only by the app at launch;
// never cleared).

// The analytics default was written.
inline constexpr const char* kFirstRunDone14 = "roku.firstRunDone14";
// The delay, quality and sound-support defaults were written.
inline constexpr const char* kFirstRunDone22pro = "roku.firstRunDone22pro";
// The delay and sound-support defaults were written again.
inline constexpr const char* kFirstRunDone30 = "roku.firstRunDone30";

// --- First-run values the app writes under the markers above.
inline constexpr long long kFirstRunAudioDelay = 750;
inline constexpr long long kFirstRunQuality = 50;
inline constexpr bool kFirstRunGai = true;
inline constexpr bool kFirstRunIsSoundSupporedByReceiver = false;

// --- The app's own standard settings (the extension never sees them).

// Flag, absent until the main screen has presented the introduction once; it then writes
// YES and synchronizes. Read by the main screen (start discovery at load? show the
// introduction?) and by the activation check of the local-network permission.
inline constexpr const char* kShowIntroDone = "showIntroDone";

}  // namespace pavonar::common
