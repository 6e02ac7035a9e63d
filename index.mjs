// ES module entry of the full build: the native functions as named exports.
import addon from './index.js';

export const { getAudioDevices, startSweep, computeWavelet, generateFirLite } = addon;
export default addon;
