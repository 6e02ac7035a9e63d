// ES module entry of the basic build: the native functions as named exports.
import addon from './basic.js';

export const { getAudioDevices, startSweep, computeWavelet, generateFirLite } = addon;
export default addon;
