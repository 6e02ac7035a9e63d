#include "devices.h"

#include "rtaudio_compat.h"

namespace sorvanti {

std::vector<AudioDevice> listAudioDevices() {
  RtAudio audio(RtAudio::UNSPECIFIED);
  const std::vector<unsigned int> ids = audio.getDeviceIds();
  std::vector<AudioDevice> devices;
  devices.reserve(ids.size());
  for (unsigned int id : ids) {
    const RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
    AudioDevice device;
    // The id comes from the id list; the record's own id carries the same value.
    device.id = id;
    device.name = info.name;
    device.inputChannels = info.inputChannels;
    device.outputChannels = info.outputChannels;
    device.isDefaultOutput = info.isDefaultOutput;
    device.isDefaultInput = info.isDefaultInput;
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace sorvanti
