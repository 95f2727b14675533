// The device name of a track, taken from its device-name meta event. The
// reader makes one per meta event and every event collected from that track
// shares it; null means the track has named no device.
#ifndef MIDI_DEVICE_NAME_H_
#define MIDI_DEVICE_NAME_H_

#include <memory>
#include <string>

using DeviceName = std::shared_ptr<const std::string>;

#endif  // MIDI_DEVICE_NAME_H_
