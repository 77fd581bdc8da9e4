#pragma once

#include <QStringList>

// The names of the audio output devices, as the platform reports them, in its
// order. The other-settings dialog lists them for "Sound card"; the player looks
// the stored name up among the same names. Empty without a sound server.
namespace SoundCards {
QStringList outputDeviceNames();
} // namespace SoundCards
