// The main job: lists the audio devices (the virtual loopback when no sound
// hardware is present).
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const addon = require('../build/full/Sorvanti.node');

for (const device of addon.getAudioDevices()) {
  console.log(`${device.id}\t${device.nameRaw.toString('utf8')}\tin ${device.inputChannels}` +
    `\tout ${device.outputChannels}${device.isDefaultOutput ? '\tdefault out' : ''}` +
    `${device.isDefaultInput ? '\tdefault in' : ''}`);
}
