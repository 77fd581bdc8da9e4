/*
 * Returns the description of each audio output device Qt Multimedia reports, in the order it
 * reports them.
 */
#include "SoundCards.h"

#include <QAudioDevice>
#include <QMediaDevices>

QStringList SoundCards::outputDeviceNames()
{
    QStringList names;
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
        names << device.description();
    }
    return names;
}
